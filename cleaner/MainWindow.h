// The cleaner's main window (class TForm1): the path list, its two modes, the menus and the close path.
#pragma once

#include "cleaner/PathChooser.h"
#include "cleaner/WindowRun.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

class ColorSpeedButton;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class PathCounter;

class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    static QString instructionText();

    void CargarLista(const QString& fileName);
    void GuardarLista(const QString& fileName);
    void EliminarRutas(QPlainTextEdit* lista);

    void SalirClick();
    void BorrarClick();
    void VistaPreviaClick();
    void ConfiguracionClick();
    void GuardarClick();
    void BuscarActualizacionClick();
    void ComprobarSHA256Click();
    void ReportarProblemaClick();
    void AcercadeClick();
    void UniqueInstance1OtherInstance(int argumentCount, const QStringList& arguments);
    // Ends the window as a close does, without asking: held updaters go on first, the run in hand is
    // left, the list is saved (a failure is written to standard error, with nobody left to answer a
    // box), the updaters are closed and their folder removed. For a signal that ends the program.
    void closeWithoutAsking();

    // The About window shown by AcercadeClick.
    void setAboutWindow(QWidget* aboutWindow) { m_aboutWindow = aboutWindow; }

Q_SIGNALS:
    // A run of "Eliminar todo" has ended and its summary has been answered.
    void deletionRunEnded();
    // The dry run has ended; its window is open unless it was left before its end.
    void previewReady();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls, under the names the window's code and its object names share.
    QLabel* APPs = nullptr;
    QPlainTextEdit* ACParaBorrar = nullptr;
    QLabel* RutasABorrar = nullptr;
    ColorSpeedButton* Salir = nullptr;
    ColorSpeedButton* Borrar = nullptr;
    ColorSpeedButton* Configuracion = nullptr;
    ColorSpeedButton* Guardar = nullptr;

    QMenu* MenuPrincipal = nullptr;
    QAction* MenuConfi = nullptr;
    QAction* MenuGurdar = nullptr;
    QAction* VistaPrevia = nullptr;
    QAction* SalirAPP = nullptr;
    QMenu* Ayuda = nullptr;
    QAction* IrAAyuda = nullptr;
    QAction* BuscarActualizacion = nullptr;
    QAction* ComprobarSHA256 = nullptr;
    QAction* ReportarProblema = nullptr;
    QAction* Acercade = nullptr;

    void showRunning(bool running);
    void holdChecksForTheRun(bool hold);
    WindowRun* beginRun(const QStringList& lines, WindowRun::Progress progress);
    void buildControls();
    void buildMenus();
    void layoutControls();
    void showPathCount();
    int instructionsNeed(int width) const;
    int contentsNeed(int width) const;
    void fitScreen();
    void showEditing(bool editing);
    void addChosen(ChosenKind kind);
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormKeyDown(QKeyEvent* event);
    void openMenuBar();
    void giveKeyboardBack();
    QWidget* firstFocus() const;
    void focusBackOn(QWidget* control, Qt::FocusReason reason);
    bool FormCloseQuery();
    bool FormClose(); // false when the user chose to stay

    QWidget* m_client = nullptr;
    // Beside the design's controls: the list's frame, its count and its mode, and the ways to fill it.
    QFrame* m_listFrame = nullptr;
    QScrollArea* m_scroller = nullptr; // only where the screen is too small for the contents
    QLabel* m_pathCount = nullptr;
    QLabel* m_editing = nullptr;
    PathCounter* m_paths = nullptr;
    ColorSpeedButton* m_addFolder = nullptr;
    ColorSpeedButton* m_addFiles = nullptr;
    QAction* m_addFolderItem = nullptr;
    QAction* m_addFilesItem = nullptr;
    QWidget* m_aboutWindow = nullptr;
    QString m_listFileName;
    bool m_shownOnce = false;
    WindowRun* m_run = nullptr;
    QPointer<QWidget> m_focusBeforeMenu; // where the keyboard was when a menu opened
    bool m_givingKeyboardBack = false;
    bool m_closingWithoutAsking = false;
    bool m_checksHeld = false; // by the run or preview in hand, until what it shows last is gone
};
