// Runs the deletion engine over the paths given as arguments, printing what the boxes would show.
#include "core/deletion/DeletionEngine.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> lines(argv + 1, argv + argc);
    DeletionEngine engine;
    const DeletionEngine::Summary summary =
        engine.EliminarRutas(lines, [&lines](DeletionEngine::Failure failure, std::size_t index) {
            const std::string_view text = DeletionEngine::failureText(failure);
            const std::string_view path = DeletionEngine::trimmed(lines[index]);
            std::printf("%.*s%.*s\n", int(text.size()), text.data(), int(path.size()), path.data());
        });
    std::printf("%s\n", DeletionEngine::summaryText(summary).c_str());
    return summary.errors == 0 ? 0 : 1;
}
