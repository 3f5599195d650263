// Errors that leave a routine and are shown by the handler that started the work.
#pragma once

#include <QString>

#include <exception>
#include <functional>

class AppError : public std::exception
{
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Runs a handler's work; an error escaping it is shown in the error box and the program goes on,
// so no exception ever crosses the event loop.
void runGuarded(const std::function<void()>& work);
