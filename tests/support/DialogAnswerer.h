// Answers the next modal message box as a user would, and records what it showed.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

struct ShownDialog
{
    QString caption;
    QString text;
    QString informativeText;
    QString detailedText; // behind the box's own details button, which `buttons` leaves out
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;   // captions, in order
    QString defaultButton; // caption of the default button
    QString pressed;       // caption of the button pressed, empty when the box was closed instead
};

class DialogAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit DialogAnswerer(QObject* parent = nullptr);
    ~DialogAnswerer() override;

    // Queue an answer: press the button with this caption on the next box. An empty caption closes
    // the box with its close button (Escape) instead.
    void answer(const QString& buttonCaption);
    // The same, once `meanwhile` has run with the box open, as a person reading it for a while: the
    // clock moves on, other windows are closed. The box is pressed only if it is still open then.
    void answerAfter(const QString& buttonCaption, std::function<void()> meanwhile);
    // Answer the next box from the keyboard: this key goes to the box.
    void answerWithKey(Qt::Key key);
    // Answer every further box with the same button.
    void answerAlways(const QString& buttonCaption);

    const QList<ShownDialog>& shown() const { return m_shown; }
    int pendingAnswers() const { return int(m_answers.size()); }
    void clear();

    // Closes any box left open (a test that failed half-way must not block the next one).
    static void closeAllBoxes();

private:
    struct Answer
    {
        QString caption;
        std::function<void()> meanwhile;
        Qt::Key key = Qt::Key_unknown;
    };

    void poll();
    static void press(QMessageBox* box, const Answer& answer, const QString& text);

    QTimer m_timer;
    QList<Answer> m_answers;
    QString m_always;
    bool m_hasAlways = false;
    QList<ShownDialog> m_shown;
};
