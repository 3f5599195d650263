// The splash window (class TSplash) shown while the cleaner starts: title, version and contact.
#pragma once

#include <QWidget>
#include <chrono>

class IconPicture;
class QLabel;

class TSplash : public QWidget
{
    Q_OBJECT
public:
    explicit TSplash(QWidget* parent = nullptr);

    // Shows the window and returns once its first picture is on screen, or once `limit` has passed
    // if the window system never says so.
    void showOnScreen(std::chrono::milliseconds limit);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    IconPicture* ImageIcono = nullptr;
    QLabel* LabelAppName = nullptr;
    QLabel* LabelCopyright = nullptr;
    QLabel* LabelInfo = nullptr;
    QLabel* LabelVersion = nullptr;
    bool m_roundedCorners = false;

    void FormCreate();
    void FormShow();
    void CargarFuente();
    void AplicarFuente();
    QLabel* addLabel(const char* name, const QRect& place, Qt::Alignment alignment, int pixelHeight);
};
