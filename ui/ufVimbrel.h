#pragma once

#include "entrylist.h"
#include "linksfile.h"
#include "pageengine.h"
#include "services.h"

#include <QIcon>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class SessionJournal;
class SessionKeeper;
struct Session;
class QPushButton;
class QSplitter;
class QTreeView;
class PageControlWidget;
class PageSearch;
class SearchPanel;
struct PageHit;
class SpinEdit;
class TfProvisoire_Edit;
class TreeMenu;

// The main window: every control, the lists, the tabs and the pages.
// Its code is split by job: this class's start-up, shut-down and wiring in
// ufVimbrel.cpp, the controls' layout in windowlayout.cpp, the list commands in
// listcommands.cpp, the tab commands in tabcommands.cpp, the session offered
// at start in sessioncommands.cpp; the tree's menu is a TreeMenu, the session
// a SessionKeeper.
class TfVimbrel : public QWidget, private EngineHost
{
    Q_OBJECT

public:
    // The least width of the page area beside the right-hand panel.
    static constexpr int MinPageAreaWidth = 40;

    explicit TfVimbrel(const VimbrelServices &services, QWidget *parent = nullptr);
    ~TfVimbrel() override;

    // The program's icon, from the sizes built into it.
    static QIcon programIcon();

    // Offers the session a bad end left behind, then keeps this one's journal.
    void startSession();
    // The session as it stands, for the journal.
    Session captureSession() const;
    void restoreSession(const Session &session);
    SessionJournal *journal() const;

    PageEngine &engine() { return *m_engine; }
    const PageEngine &engine() const { return *m_engine; }
    EntryList &lbPermanenteList() { return m_permanent; }
    PageSearch &pageSearch() { return *m_search; }
    EntryList &lbProvisoireList() { return m_provisional; }
    QString LinksFileName() const;
    QString helpFileName() const;
    // The entry editor, made after the window and owned by it.
    void setEditor(TfProvisoire_Edit *editor) { m_editor = editor; }

    // Operations of the window.
    void OpenList(const EntryList &list);
    void HideCurrentTab();
    void PreviousTab();
    void NextTab();
    // Activates the next visible tab after (or before) the active one.
    void StepTab(bool forward);
    void UpdateMultiButtonCaption();
    void ActivateTab(TabSheet *sheet);

    // Handlers, named after their control and event.
    void bOpenPermanentClick();
    void bOpenProvisoireClick();
    void bToProvisoireClick();
    void bPermanentClick();
    void bViderClick();
    void bToClipBoardClick();
    void bPasteClick();
    void eURLEnter();
    void lbProvisoireDblClick();
    void lbPermanenteKeyDown(QListView *list, int key, Qt::KeyboardModifiers modifiers);
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void filesDropped(const QStringList &paths);
    void bGaucheClick();
    void bDroitClick();
    void bAideClick();
    void bListesClick();
    void bArbreClick();
    void bPremierePageClick();
    void bDernierePageClick();
    void bPreviousClick();
    void bNextClick();
    void bRefreshClick();
    void bFermePage_Page_suivanteClick();
    void miFermerClick();
    void miPrecedenteClick();
    void miSuivanteClick();
    void TsPageShow(TabSheet *sheet);
    void tsArbreShow();
    void tvArbreDblClick();
    // The search field (Ctrl+Shift+F), on the tree's tab.
    void searchPages();
    // Shows a page found, its first word found marked; offers to open a
    // closed one again.
    void showFound(const PageHit &hit);
    // F3 and Shift+F3: the next or previous word found in the active page.
    void findAgain(bool backward);

    // The selected entry's index in a list view, -1 when none.
    static int selectedIndex(const QListView *list);

Q_SIGNALS:
    // The window was closed by the user; the program ends once it is deleted.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // EngineHost
    int loadLimit() const override;
    bool intercepter() const override;
    void showCounters(const PageCounts &counts) override;
    void repaintPageControl() override;
    void setWindowCaption(const QString &caption) override;

    // windowlayout.cpp
    void buildLayout();
    void buildRightPanel();
    void buildListsTab();
    void buildTreeTab();
    void connectRightPanel();
    void connectListsTab();
    void connectTreeTab();
    // searchcommands.cpp
    void connectSearch();

    void FormCreate();
    void FormDestroy();
    void placeWindow();
    void fitFrameToWorkArea();
    void frameMayHaveChanged();
    QMargins frameMargins() const;
    bool handle(const std::function<void()> &body);
    QWidget *pageWidget(TabSheet *sheet, QWidget *container);
    // Views first (they show the engine's and the window's models), then the
    // engine with its pages and browsers; the members it refers to go after.
    void tearDown();

    VimbrelServices m_services;
    LinksFile m_linksFile;
    EntryList m_permanent;
    EntryList m_provisional;
    // Declared after what it refers to (the lists above, and this window as its
    // host), so that it goes before them.
    std::unique_ptr<PageEngine> m_engine;
    // The pages' text, searched; its index is kept with the session.
    std::unique_ptr<PageSearch> m_search;
    // The session beside the engine, kept in its journal.
    std::unique_ptr<SessionKeeper> m_session;

    // Right-hand panel.
    QFrame *pDroit = nullptr;
    QLabel *lAttente = nullptr;
    QLabel *lCount = nullptr;
    QLabel *lChargees = nullptr;
    // How many loaded pages failed; empty when none did.
    QLabel *lEchecs = nullptr;
    SpinEdit *speAttente = nullptr;
    QCheckBox *cbIntercepter = nullptr;
    QPushButton *bGauche = nullptr;
    QPushButton *bDroit = nullptr;
    QPushButton *bListes = nullptr;
    QPushButton *bArbre = nullptr;
    QPushButton *bPremierePage = nullptr;
    QPushButton *bDernierePage = nullptr;
    QPushButton *bPrecedenteOnglet = nullptr;
    QPushButton *bSuivanteOnglet = nullptr;
    QPushButton *bPrevious = nullptr;
    QPushButton *bRefresh = nullptr;
    QPushButton *bNext = nullptr;
    QPushButton *bPaste = nullptr;
    QPushButton *bAide = nullptr;
    QPushButton *bFermePage_Page_suivante = nullptr;
    QMenu *Popup = nullptr;
    QAction *miFermer = nullptr;
    QAction *miPrecedente = nullptr;
    QAction *miSuivante = nullptr;

    // Tabs.
    PageControlWidget *PageControl = nullptr;
    QWidget *tsListesWidget = nullptr;
    QWidget *tsArbreWidget = nullptr;

    // Lists tab.
    QListView *lbPermanente = nullptr;
    QListView *lbProvisoire = nullptr;
    QSplitter *Splitter1 = nullptr;
    QPushButton *bToProvisoire = nullptr;
    QPushButton *bOpenPermanent = nullptr;
    QPushButton *bPermanent = nullptr;
    QPushButton *bVider = nullptr;
    QPushButton *bToClipBoard = nullptr;
    QPushButton *bOpenProvisoire = nullptr;
    QFrame *PanelURL = nullptr;
    QLineEdit *eURL = nullptr;

    // Tree tab.
    SearchPanel *m_searchPanel = nullptr;
    QTreeView *tvArbre = nullptr;
    TreeMenu *m_treeMenu = nullptr;

    TfProvisoire_Edit *m_editor = nullptr;
    bool m_placePending = false;
    // Until the window manager has told the frame's size (at most FrameWaitMs
    // after the window is first shown), the window is fitted to the work area
    // again whenever its frame changes.
    static constexpr int FrameWaitMs = 2000;
    bool m_fitting = false;
    QMargins m_fittedMargins;
    bool m_deleting = false;
    // What was last looked for in a page found.
    QString m_findWords;
};
