/*
 * For its lifetime, an instance stands in as Qt's process-wide handler for four URL schemes and as
 * the program starter, appending each call to its lists.
 */
#include "tests/support/DesktopCapture.h"

#include "common/Desktop.h"

#include <QDesktopServices>

DesktopCapture::DesktopCapture()
{
    // Qt invokes the handler by slot name, so renaming openUrl breaks this without a compile
    // error.
    for (const char* scheme : {"http", "https", "mailto", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
    setProgramStarter([this](const QString& program, const QStringList& arguments, const ProgramEnded&) {
        startedPrograms.append({program, arguments});
        return qint64(0); // recorded, not started: there is no process to follow
    });
}

DesktopCapture::~DesktopCapture()
{
    for (const char* scheme : {"http", "https", "mailto", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    // The starter set in the constructor captures `this`, so it must not outlive the object.
    setProgramStarter({});
}

void DesktopCapture::clear()
{
    openedUrls.clear();
    startedPrograms.clear();
}

void DesktopCapture::openUrl(const QUrl& url)
{
    openedUrls.append(url);
}
