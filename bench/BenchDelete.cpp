// Runs the deletion engine over the paths given as arguments, printing what the boxes would show.
#include "core/base/TextUtils.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/RunWording.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> lines(argv + 1, argv + argc);
    DeletionEngine engine;
    const DeletionEngine::Summary summary =
        engine.deleteLines(lines, [&lines](const DeletionEngine::Survey& line, std::size_t index) {
            const QByteArray text =
                bytesFromText(RunWording::failureMessage(*line.failure, textFromBytes(lines[index])));
            std::printf("%s\n", text.constData());
        });
    std::printf("%s\n",
                RunWording::summaryMessage(summary, RunWording::LineBreak::Terminal).toUtf8().constData());
    return summary.errors == 0 ? 0 : 1;
}
