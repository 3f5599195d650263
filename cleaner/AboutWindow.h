// The About window (class TForm2): name, version, authorship, the maker's contact links and the copyright.
#pragma once

#include <QDialog>

class ColorSpeedButton;
class IconPicture;
class QFrame;
class QLabel;

class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    void Button1Click();
    void Label4Click();
    void Label5Click();
    void Label6Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs the handler of the link `label`; false when it is none of them.
    bool pressLink(const QObject* label);
    QLabel* Label8 = nullptr;
    QFrame* ShapeLine2 = nullptr;
    IconPicture* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QFrame* ShapeLine1 = nullptr;
    ColorSpeedButton* Button1 = nullptr;

    void FormShow();
    void FormKeyDown(QKeyEvent* event);
    void layoutControls();
    QLabel* addLabel(const char* name, const QRect& place);
    QLabel* addLinkLabel(const char* name, const QRect& place);
    QFrame* addLine(const char* name, const QRect& place);
};
