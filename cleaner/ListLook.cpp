#include "cleaner/ListLook.h"

#include "common/Palette.h"
#include "core/base/TextUtils.h"
#include "core/deletion/RunWording.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Carried by each line that names a path, and counted out when the line goes.
class CountedLine final : public QTextBlockUserData
{
public:
    explicit CountedLine(std::shared_ptr<int> paths) : m_paths(std::move(paths)) { ++*m_paths; }
    ~CountedLine() override { --*m_paths; }
    Q_DISABLE_COPY(CountedLine)

private:
    std::shared_ptr<int> m_paths;
};

} // namespace

PathCounter::PathCounter(QTextDocument* list) : QObject(list), m_list(list)
{
    connect(list, &QTextDocument::contentsChange, this,
            [this](int position, int /*removed*/, int added) { recount(position, added); });
    recount(0, list->characterCount());
}

void PathCounter::recount(int position, int added)
{
    const int before = *m_paths;
    const QTextBlock last = m_list->findBlock(position + added);
    for (QTextBlock line = m_list->findBlock(position); line.isValid(); line = line.next()) {
        const bool path = !trimControl(line.text()).isEmpty();
        if (path != (line.userData() != nullptr))
            line.setUserData(path ? new CountedLine(m_paths) : nullptr);
        if (line == last)
            break;
    }
    if (*m_paths != before)
        Q_EMIT changed();
}

QString pathCountText(int paths)
{
    return RunWording::number(std::uint64_t(paths)) +
           (paths == 1 ? QStringLiteral(" ruta") : QStringLiteral(" rutas"));
}

QFrame* framedList(QPlainTextEdit* list, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setAutoFillBackground(true);
    frame->setFocusPolicy(Qt::NoFocus);
    list->setParent(frame);
    list->setFrameShape(QFrame::NoFrame);
    list->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    layout->addWidget(list);
    return frame;
}

void showListMode(QPlainTextEdit* list, QFrame* frame, bool editing)
{
    list->setReadOnly(!editing);
    // Read only, the box still selects with the mouse and the keyboard, and copies what is selected.
    list->setTextInteractionFlags(editing ? Qt::TextEditorInteraction
                                          : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The edit mode's frame, twice as thick, is the buttons' focus blue, which stands out 4.5:1
    // from white; the view mode's grey 4.5:1 as well.
    QPalette border = frame->palette();
    border.setColor(QPalette::Window, editing ? QColor(0x00, 0x78, 0xD7) : QColor(0x76, 0x76, 0x76));
    frame->setPalette(border);
    const int width = editing ? 2 : 1;
    frame->layout()->setContentsMargins(width, width, width, width);
    QPalette colors = DesignPalette::palette();
    colors.setColor(QPalette::Base, editing ? QColor(0xF5, 0xFA, 0xFF) : QColor(Qt::white));
    list->setPalette(colors);
}
