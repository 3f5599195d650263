// Answers the next modal message box as a user would, and records what it showed.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

struct ShownDialog
{
    QString caption;
    QString text;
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
    // Answer every further box with the same button.
    void answerAlways(const QString& buttonCaption);

    const QList<ShownDialog>& shown() const { return m_shown; }
    int pendingAnswers() const { return int(m_answers.size()); }
    void clear();

    // Closes any box left open (a test that failed half-way must not block the next one).
    static void closeAllBoxes();

private:
    void poll();

    QTimer m_timer;
    QStringList m_answers;
    QString m_always;
    bool m_hasAlways = false;
    QList<ShownDialog> m_shown;
};
