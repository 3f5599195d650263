// One run of a list at a time: the window's run, its preview and the command line's runs of one list
// file exclude each other through an advisory lock named after the list file's full path.
#pragma once

#include "core/base/FileDescriptor.h"

#include <QString>

class ListLock
{
public:
    enum class State
    {
        Held,
        Busy, // another run of the list holds it
        // No lock could be made (no private folder for it): the run goes on, as it did before locks.
        Unavailable
    };

    // Tries once and never waits.
    explicit ListLock(const QString& listFile);
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

    State state() const { return m_state; }
    // Tries again while Busy; true once held.
    bool tryAgain();
    // Lets the next run in; also done when the lock goes.
    void release();

    // The lock's file, in the user's private runtime folder: the same for every name of one list file.
    static QString lockFilePath(const QString& listFile);
    // The folder of the locks: $XDG_RUNTIME_DIR where it is the user's private folder, else a private
    // folder of the user's own in the temporary folder. Empty when there is neither. Runs protect it.
    static QString folder();

private:
    FileDescriptor m_fd;
    State m_state = State::Unavailable;
};
