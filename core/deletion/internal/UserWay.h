// The way to a line taken on another user's behalf: from "/", one plain name at a time, no link
// followed, through folders of root and of that user only.
#pragma once

#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/ListedPath.h"

#include <optional>
#include <string_view>
#include <sys/types.h>

// An Entry whose holder passed every check; otherwise Refused with `refused` set (or with it unset
// for the file system's root), Missing, or Invalid with the errno that stopped the way.
ListedPath resolveForUser(std::string_view path, uid_t user, std::optional<DeletionEngine::Survey::ForUser>& refused);

// Whether the entry, links not followed, is what the user saw.
bool isAsSeen(const struct statx& entry, const DeletionEngine::Seen& seen);
