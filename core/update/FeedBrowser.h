// The embedded browser as the update check sees it; tests put a fake page behind it.
#pragma once

#include <QObject>
#include <QString>

class FeedBrowser : public QObject
{
    Q_OBJECT
public:
    enum class LoaderState
    {
        Starting,
        Ready,
        Failed
    };

    using QObject::QObject;

    virtual LoaderState loaderState() const = 0;
    // Why the loader failed, for the user.
    virtual QString loaderError() const = 0;

    // Creates the page, which then loads the version feed by itself. Does nothing while the loader
    // is not ready or once the page exists.
    virtual void createBrowser() = 0;
    // Runs a script in the loaded page; scriptCompleted() brings the outcome later.
    virtual void executeScript(const QString& script) = 0;

Q_SIGNALS:
    void navigationStarting();
    void navigationCompleted();
    // `text` is the script's result as plain text (no JSON quoting or escapes); it is empty when the
    // script failed or did not give a text.
    void scriptCompleted(bool succeeded, const QString& text);
    void documentTitleChanged();
};
