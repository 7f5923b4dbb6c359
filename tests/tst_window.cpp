// The main window with scripted browsers, offscreen: the lists, the links file,
// start-up and shut-down, placement, keys, drops and the tab row.
#include "pagetabbar.h"
#include "scriptedbrowser.h"
#include "spinedit.h"
#include "treeview.h"
#include "ufVimbrel.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

namespace {

struct Fixture
{
    // links: the links file's content, or no file at all.
    explicit Fixture(const std::optional<QByteArray> &links = QByteArray(), QRect area = QRect(0, 30, 1200, 700))
        : workArea(area)
    {
        if (links) {
            QFile file(linksPath());
            if (!file.open(QIODevice::WriteOnly) || file.write(*links) != links->size())
                qFatal("cannot write the links file");
        }
        services.browsers = &browsers;
        services.errors = &errors;
        services.beeper = &beeper;
        services.programPath = dir.filePath(QStringLiteral("vimbrel"));
        services.workArea = [this] { return workArea; };
        window = std::make_unique<TfVimbrel>(services);
    }

    QString linksPath() const { return dir.filePath(QStringLiteral("Liens.txt")); }
    QByteArray linksContent() const
    {
        QFile file(linksPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    template <typename T> T *child(const char *name) { return window->findChild<T *>(QLatin1String(name)); }
    void click(const char *name) { child<QPushButton>(name)->click(); }
    QListView *permanentView() { return child<QListView>("lbPermanente"); }
    QListView *provisionalView() { return child<QListView>("lbProvisoire"); }
    void select(QListView *view, int row)
    {
        view->selectionModel()->clearSelection();
        if (row >= 0)
            view->setCurrentIndex(view->model()->index(row, 0));
    }
    QList<QByteArray> texts(const EntryList &list)
    {
        QList<QByteArray> result;
        for (const ListEntry &entry : list.entries())
            result.append(entry.text);
        return result;
    }
    ScriptedBrowser *browserOf(const TPage *page) { return static_cast<ScriptedBrowser *>(page->Browser.data()); }

    QTemporaryDir dir;
    QRect workArea;
    ScriptedBrowserFactory browsers;
    RecordingErrorReport errors;
    CountingBeeper beeper;
    VimbrelServices services;
    std::unique_ptr<TfVimbrel> window;
};

} // namespace

class TstWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linksFileLoadsAndSaves_data();
    void linksFileLoadsAndSaves();
    void missingLinksFileReportsAndSkipsPlacement();
    void unwritableLinksFileKeepsOldOne();
    void vanishedDirectoryReportsAtExit();
    void placement();
    void controlsAndCaptions();
    void movesAndCopy();
    void moveWithoutSelectionReports();
    void pasteEnterAndDrops();
    void deleteKey();
    void openEitherList();
    void ctrlF4FromListsAndButtons();
    void tabRowShowsOnlyVisibleTabs();
    void tabButtons();
    void multiFunctionButton();
    void ctrlTabInPageControl();
    void backForwardRefreshButtons();
    void treeColoursAndSelection();
    void treeDoubleClickShowsHiddenTab();
};

void TstWindow::linksFileLoadsAndSaves_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("saved");
    using L = QList<QByteArray>;
    QTest::newRow("mixed line ends") << QByteArray("a\nb\rc\r\n\nd") << L{"a", "b", "c", "", "d"}
                                     << QByteArray("a\r\nb\r\nc\r\n\r\nd\r\n");
    QTest::newRow("code page bytes and NUL") << QByteArray("caf\xe9\r\nx\0y\r\n", 11) << L{"caf\xe9", QByteArray("x\0y", 3)}
                                             << QByteArray("caf\xe9\r\nx\0y\r\n", 11);
    QTest::newRow("empty") << QByteArray() << L{} << QByteArray();
}

void TstWindow::linksFileLoadsAndSaves()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QByteArray, saved);
    Fixture f(content);
    QCOMPARE(f.texts(f.window->lbPermanenteList()), entries);
    QVERIFY(f.errors.errors.isEmpty());
    f.window.reset();
    QCOMPARE(f.linksContent(), saved);
}

void TstWindow::missingLinksFileReportsAndSkipsPlacement()
{
    Fixture f(std::nullopt, QRect(0, 50, 1000, 600));
    QCOMPARE(f.errors.errors,
             QStringList{QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(QDir::toNativeSeparators(f.linksPath()))});
    QVERIFY(f.window->y() != 50 || f.window->height() != 600);
    QCOMPARE(f.child<QPushButton>("bFermePage_Page_suivante")->text(), QString());
    QCOMPARE(f.window->lbPermanenteList().count(), 0);
    // The program runs on and writes the file at exit.
    f.window->lbPermanenteList().append("kept");
    f.window.reset();
    QCOMPARE(f.linksContent(), QByteArray("kept\r\n"));
}

void TstWindow::unwritableLinksFileKeepsOldOne()
{
    Fixture f(QByteArray("old\r\n"));
    QFile::setPermissions(f.linksPath(), QFile::ReadOwner);
    if (QFileInfo(f.linksPath()).isWritable())
        QSKIP("running with rights that ignore file permissions");
    f.window->lbPermanenteList().append("new");
    f.window.reset();
    QCOMPARE(f.errors.errors,
             QStringList{QStringLiteral("Impossible de créer le fichier %1.").arg(QDir::toNativeSeparators(f.linksPath()))});
    QCOMPARE(f.linksContent(), QByteArray("old\r\n"));
}

void TstWindow::vanishedDirectoryReportsAtExit()
{
    Fixture f(QByteArray("old\r\n"));
    QVERIFY(f.dir.remove());
    f.window.reset();
    QCOMPARE(f.errors.errors,
             QStringList{QStringLiteral("Impossible de créer le fichier %1.").arg(QDir::toNativeSeparators(f.linksPath()))});
}

void TstWindow::placement()
{
    // A task bar at the top: the window starts under it and reaches the bottom.
    Fixture f(QByteArray(), QRect(0, 40, 1280, 760));
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QCOMPARE(f.window->frameGeometry().top(), 40);
    QCOMPARE(f.window->frameGeometry().left(), 0);
    QCOMPARE(f.window->frameGeometry().height(), 760);

    // A task bar on the right: ">>>|" puts the window's right edge against it.
    f.workArea = QRect(0, 0, 1200, 800);
    f.click("bDroit");
    QCOMPARE(f.window->frameGeometry().right(), 1199);
    f.click("bGauche");
    QCOMPARE(f.window->frameGeometry().left(), 0);

    // A task bar on the left: the window still starts at the screen's left edge.
    Fixture g(QByteArray(), QRect(60, 0, 1220, 800));
    g.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(g.window.get()));
    QCOMPARE(g.window->frameGeometry().left(), 0);
}

void TstWindow::controlsAndCaptions()
{
    Fixture f;
    struct Expect
    {
        const char *name;
        const char *caption;
        const char *hint;
    };
    const Expect buttons[] = {
        {"bGauche", "|<<<", "Coller la fenêtre sur le bord gauche"},
        {"bDroit", ">>>|", "Coller la fenêtre sur le bord droit"},
        {"bListes", "Listes", "Aller à la page Listes"},
        {"bArbre", "Arbre", "Aller à la page Arbre"},
        {"bPremierePage", "|<<", "Aller à la première page"},
        {"bDernierePage", ">>|", "Aller à la dernière page"},
        {"bPrecedenteOnglet", "<", "Onglet précédent"},
        {"bSuivanteOnglet", ">", "Onglet suivant"},
        {"bPrevious", "<-", "Page précédente dans la navigation"},
        {"bRefresh", "O", "Rafraichir la page courante"},
        {"bNext", "->", "Page suivante dans la navigation"},
        {"bPaste", "Coller", ""},
        {"bAide", "Aide", ""},
        {"bFermePage_Page_suivante", "Ferme page", "Cliquez avec le bouton droit pour changer la fonction de ce bouton"},
        {"bToProvisoire", "vers liste provisoire", ""},
        {"bOpenPermanent", "Ouvrir la liste", ""},
        {"bPermanent", "vers liste permanente", ""},
        {"bVider", "Vider", ""},
        {"bToClipBoard", "Copier la ligne", ""},
        {"bOpenProvisoire", "Ouvrir la liste", ""},
    };
    for (const Expect &e : buttons) {
        QPushButton *button = f.child<QPushButton>(e.name);
        QVERIFY2(button, e.name);
        QCOMPARE(button->text(), QString::fromUtf8(e.caption));
        QCOMPARE(button->toolTip(), QString::fromUtf8(e.hint));
    }
    QCOMPARE(f.child<QLabel>("lAttente")->toolTip(), QStringLiteral("Pages en attente de chargement"));
    QCOMPARE(f.child<QLabel>("lCount")->text(), QStringLiteral("en cours"));
    QCOMPARE(f.child<SpinEdit>("speAttente")->value(), 5);
    QCOMPARE(f.child<QLineEdit>("eURL")->toolTip(),
             QStringLiteral("Saisissez ici une adresse web et tapez sur <Entrée> pour l'ajouter à la liste provisoire."));
    QCOMPARE(f.permanentView()->accessibleName(), QStringLiteral("Liste permanente"));
    QCOMPARE(f.provisionalView()->accessibleName(), QStringLiteral("Liste provisoire"));
    QCOMPARE(f.child<QTreeView>("tvArbre")->accessibleName(), QStringLiteral("Arbre"));
    QCOMPARE(f.window->engine().PageControl().active(), f.window->engine().tsListes());
}

void TstWindow::movesAndCopy()
{
    Fixture f(QByteArray("p1\r\np2\r\n"));
    EntryList &permanent = f.window->lbPermanenteList();
    EntryList &provisional = f.window->lbProvisoireList();
    f.select(f.permanentView(), 0);
    f.click("bToProvisoire");
    QCOMPARE(f.texts(permanent), (QList<QByteArray>{"p2"}));
    QCOMPARE(f.texts(provisional), (QList<QByteArray>{"p1"}));

    // An intercepted entry moved to the permanent list loses its page; the page lives on.
    TPage *page = f.window->engine().NewPage(nullptr, "http://x/");
    provisional.append("http://x/", page);
    f.select(f.provisionalView(), 1);
    f.click("bToClipBoard");
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://x/"));
    f.click("bPermanent");
    QCOMPARE(f.texts(permanent), (QList<QByteArray>{"p2", "http://x/"}));
    QVERIFY(!PageOf(permanent.at(1)));
    QCOMPARE(f.window->engine().livePageCount(), 1);

    f.click("bVider");
    QCOMPARE(provisional.count(), 0);
    QCOMPARE(f.window->engine().livePageCount(), 1);
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWindow::moveWithoutSelectionReports()
{
    Fixture f(QByteArray("p1\r\n"));
    f.window->lbProvisoireList().append("v");
    for (const char *button : {"bToProvisoire", "bPermanent", "bToClipBoard"}) {
        f.select(f.permanentView(), -1);
        f.select(f.provisionalView(), -1);
        f.errors.errors.clear();
        f.click(button);
        QCOMPARE(f.errors.errors, QStringList{QStringLiteral("Index de liste hors limites (-1)")});
    }
    QCOMPARE(f.texts(f.window->lbPermanenteList()), (QList<QByteArray>{"p1"}));
    QCOMPARE(f.texts(f.window->lbProvisoireList()), (QList<QByteArray>{"v"}));
}

void TstWindow::pasteEnterAndDrops()
{
    Fixture f;
    EntryList &provisional = f.window->lbProvisoireList();
    QApplication::clipboard()->setText(QStringLiteral("line one\nline two"));
    f.click("bPaste");
    QApplication::clipboard()->clear();
    f.click("bPaste");
    QCOMPARE(f.texts(provisional), (QList<QByteArray>{"line one\nline two", ""}));

    auto *eURL = f.child<QLineEdit>("eURL");
    eURL->setText(QStringLiteral("http://typed/é"));
    QTest::keyClick(eURL, Qt::Key_Return);
    QCOMPARE(eURL->text(), QString());
    QTest::keyClick(eURL, Qt::Key_Enter);
    QCOMPARE(provisional.count(), 4);
    QCOMPARE(provisional.at(2).text, QStringLiteral("http://typed/é").toLocal8Bit());
    QCOMPARE(provisional.at(3).text, QByteArray());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a file.html")), QUrl(QStringLiteral("https://example.org/x"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: outside a real drag, QApplication holds drop events back.
    static_cast<QObject *>(f.window.get())->event(&drop);
    QCOMPARE(provisional.at(4).text, QByteArray("/tmp/a file.html"));
    QCOMPARE(provisional.at(5).text, QByteArray("https://example.org/x"));

    // The multi-line entry, moved to the permanent list and saved, comes back as several entries.
    f.select(f.provisionalView(), 0);
    f.click("bPermanent");
    f.window.reset();
    QCOMPARE(f.linksContent(), QByteArray("line one\nline two\r\n"));
}

void TstWindow::deleteKey()
{
    Fixture f(QByteArray("keep\r\ngone\r\n"));
    PageEngine &engine = f.window->engine();
    EntryList &provisional = f.window->lbProvisoireList();

    // An entry without a page is removed.
    f.select(f.permanentView(), 1);
    QTest::keyClick(f.permanentView(), Qt::Key_Delete);
    QCOMPARE(f.texts(f.window->lbPermanenteList()), (QList<QByteArray>{"keep"}));

    // An entry with a page: the page ends and its tab goes; the entry stays without it.
    TPage *a = engine.NewPage(nullptr, "http://a/");
    TPage *b = engine.NewPage(nullptr, "http://b/");
    provisional.append("http://a/", a);
    engine.PageControl().setTabVisible(b->Sheet, true);
    TreeNode *node = a->Node;
    QCOMPARE(engine.PageControl().count(), 4);
    f.select(f.provisionalView(), 0);
    QTest::keyClick(f.provisionalView(), Qt::Key_Delete);
    QCOMPARE(engine.PageControl().count(), 3);
    QCOMPARE(provisional.count(), 1);
    QVERIFY(!PageOf(provisional.at(0)));
    QVERIFY(!PageOf(node));
    // The visible page tab after it became the active one.
    QCOMPARE(engine.PageControl().active(), b->Sheet);
    QTest::keyClick(f.provisionalView(), Qt::Key_Delete);
    QCOMPARE(provisional.count(), 0);
    QTest::keyClick(f.provisionalView(), Qt::Key_Delete);
}

void TstWindow::openEitherList()
{
    Fixture f(QByteArray("http://p/1\r\nhttp://p/2\r\n"));
    PageEngine &engine = f.window->engine();
    f.child<SpinEdit>("speAttente")->setText(QStringLiteral("0"));
    f.click("bOpenPermanent");
    QCOMPARE(engine.lbAttente().count(), 2);
    QCOMPARE(engine.tvArbre().rootCount(), 2);
    QCOMPARE(f.child<QLabel>("lAttente")->text(), QStringLiteral("2"));

    TPage *parked = engine.NewPage(nullptr, "http://v/");
    f.window->lbProvisoireList().append("http://v/", parked);
    f.window->lbProvisoireList().append("http://w/");
    f.click("bOpenProvisoire");
    QCOMPARE(engine.lbAttente().count(), 4);
    QCOMPARE(PageOf(engine.lbAttente().at(2)), parked);
    QVERIFY(PageOf(engine.lbAttente().at(3)));
    QCOMPARE(f.child<QLabel>("lAttente")->text(), QStringLiteral("4"));
    // The source lists do not change.
    QVERIFY(!PageOf(f.window->lbProvisoireList().at(1)));
    QVERIFY(!PageOf(f.window->lbPermanenteList().at(0)));
}

void TstWindow::ctrlF4FromListsAndButtons()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TPage *a = engine.NewPage(nullptr, "http://a/");
    engine.PageControl().setTabVisible(a->Sheet, true);
    engine.PageControl().setActive(a->Sheet);
    QTest::keyClick(f.permanentView(), Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(!a->Sheet->tabVisible);
    QCOMPARE(engine.PageControl().active(), engine.tsArbre());
    // Not from the address field.
    engine.PageControl().setTabVisible(a->Sheet, true);
    engine.PageControl().setActive(a->Sheet);
    QTest::keyClick(f.child<QLineEdit>("eURL"), Qt::Key_F4, Qt::ControlModifier);
    QVERIFY(a->Sheet->tabVisible);
    QTest::keyClick(f.child<QPushButton>("bAide"), Qt::Key_F4, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!a->Sheet->tabVisible);
}

void TstWindow::tabRowShowsOnlyVisibleTabs()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    f.window->resize(500, 400);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto *bar = f.window->findChild<PageTabBar *>();
    QVERIFY(bar);
    QList<TPage *> pages;
    for (int i = 0; i < 40; ++i)
        pages.append(engine.NewPage(nullptr, QByteArray("http://t/") + QByteArray::number(i)));
    // Hidden tabs take no room in the row.
    QVERIFY(bar->tabRect(pages.at(0)->Sheet).isNull());
    QVERIFY(!bar->tabRect(engine.tsArbre()).isNull());
    engine.PageControl().setTabVisible(pages.at(3)->Sheet, true);
    engine.PageControl().setCaption(pages.at(3)->Sheet, QStringLiteral("Three"));
    const QRect three = bar->tabRect(pages.at(3)->Sheet);
    QVERIFY(three.isValid());
    QCOMPARE(bar->tabAt(three.center()), pages.at(3)->Sheet);
    QTest::mouseClick(bar, Qt::LeftButton, {}, three.center());
    QCOMPARE(engine.PageControl().active(), pages.at(3)->Sheet);

    // A hidden tab can be the active one; showing another tab does not move it.
    engine.PageControl().setActive(pages.at(7)->Sheet);
    engine.PageControl().setTabVisible(pages.at(9)->Sheet, true);
    QCOMPARE(engine.PageControl().active(), pages.at(7)->Sheet);

    // When the tabs do not fit, the row scrolls and keeps the active tab in view.
    for (TPage *page : pages) {
        engine.PageControl().setTabVisible(page->Sheet, true);
        engine.PageControl().setCaption(page->Sheet, QStringLiteral("A rather long page title"));
    }
    engine.PageControl().setActive(pages.last()->Sheet);
    const QRect last = bar->tabRect(pages.last()->Sheet);
    QVERIFY(last.left() >= 0 && last.left() < bar->width());
}

void TstWindow::tabButtons()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    // No page tab: "|<<" does nothing, ">>|" goes to the tree.
    f.click("bPremierePage");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bDernierePage");
    QCOMPARE(tabs.active(), engine.tsArbre());
    f.click("bListes");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bArbre");
    QCOMPARE(tabs.active(), engine.tsArbre());

    TPage *a = engine.NewPage(nullptr, "http://a/");
    TPage *b = engine.NewPage(nullptr, "http://b/");
    TPage *c = engine.NewPage(nullptr, "http://c/");
    tabs.setTabVisible(b->Sheet, true);
    // Hidden first and last page tabs are still reached.
    f.click("bPremierePage");
    QCOMPARE(tabs.active(), a->Sheet);
    f.click("bDernierePage");
    QCOMPARE(tabs.active(), c->Sheet);

    // "<" and ">" move among visible tabs, the fixed ones included, and wrap.
    f.click("bSuivanteOnglet");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bPrecedenteOnglet");
    QCOMPARE(tabs.active(), b->Sheet);
    f.click("bSuivanteOnglet");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bSuivanteOnglet");
    QCOMPARE(tabs.active(), engine.tsArbre());
    f.click("bSuivanteOnglet");
    QCOMPARE(tabs.active(), b->Sheet);
}

void TstWindow::multiFunctionButton()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    auto *button = f.child<QPushButton>("bFermePage_Page_suivante");
    auto *menu = f.window->findChild<QMenu *>(QStringLiteral("Popup"));
    QVERIFY(menu);
    auto action = [&](const char *name) { return f.window->findChild<QAction *>(QLatin1String(name)); };
    QCOMPARE(action("miFermer")->text(), QStringLiteral("Fermer"));
    QCOMPARE(action("miPrecedente")->text(), QStringLiteral("Précédente"));
    QCOMPARE(action("miSuivante")->text(), QStringLiteral("Suivante"));
    QVERIFY(action("miFermer")->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Ferme page"));

    TPage *a = engine.NewPage(nullptr, "http://a/");
    TPage *b = engine.NewPage(nullptr, "http://b/");
    tabs.setTabVisible(a->Sheet, true);
    tabs.setTabVisible(b->Sheet, true);
    tabs.setActive(b->Sheet);
    button->click();
    QVERIFY(!b->Sheet->tabVisible);
    QCOMPARE(tabs.active(), a->Sheet);

    action("miSuivante")->trigger();
    QCOMPARE(button->text(), QStringLiteral("Suivante"));
    QVERIFY(!action("miFermer")->isChecked());
    button->click();
    QCOMPARE(tabs.active(), engine.tsListes());

    action("miPrecedente")->trigger();
    QCOMPARE(button->text(), QStringLiteral("Précédente"));
    button->click();
    QCOMPARE(tabs.active(), a->Sheet);

    // On a fixed tab, "Fermer" does nothing.
    action("miFermer")->trigger();
    QCOMPARE(button->text(), QStringLiteral("Ferme page"));
    tabs.setActive(engine.tsArbre());
    button->click();
    QCOMPARE(tabs.active(), engine.tsArbre());
    QVERIFY(a->Sheet->tabVisible);
}

void TstWindow::ctrlTabInPageControl()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    TPage *a = engine.NewPage(nullptr, "http://a/");
    tabs.setTabVisible(a->Sheet, true);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QTest::keyClick(f.permanentView(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs.active(), engine.tsArbre());
    QTest::keyClick(f.child<QTreeView>("tvArbre"), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs.active(), a->Sheet);
    QTest::keyClick(f.child<QTreeView>("tvArbre"), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(tabs.active(), engine.tsArbre());
    // Outside the tab control, Ctrl+Tab is not the control's.
    QTest::keyClick(f.child<QPushButton>("bAide"), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs.active(), engine.tsArbre());
}

void TstWindow::backForwardRefreshButtons()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    EntryList list;
    list.append("http://a/");
    engine.OpenList(list);
    TPage *page = PageOf(tabs.at(2));
    ScriptedBrowser *browser = f.browserOf(page);
    browser->complete(QStringLiteral("A"));
    QCOMPARE(f.beeper.beeps, 1);

    // On the lists tab, and on the tree tab, the three buttons do nothing.
    for (TabSheet *fixed : {engine.tsListes(), engine.tsArbre()}) {
        tabs.setActive(fixed);
        f.click("bPrevious");
        f.click("bNext");
        f.click("bRefresh");
    }
    QCOMPARE(browser->backs + browser->forwards + browser->refreshes, 0);

    tabs.setActive(page->Sheet);
    f.click("bPrevious");
    f.click("bNext");
    QCOMPARE(browser->backs, 1);
    QCOMPARE(browser->forwards, 1);
    f.click("bRefresh");
    QCOMPARE(browser->refreshes, 1);
    QVERIFY(!page->Loaded);
    QCOMPARE(stateOf(page), PageState::Loading);
    // Not loaded, so its navigations are not caught until it completes again.
    QVERIFY(browser->click(QStringLiteral("http://a/again")));
    browser->complete(QStringLiteral("A again"));
    QVERIFY(page->Loaded);
    QCOMPARE(f.beeper.beeps, 2);
}

void TstWindow::treeColoursAndSelection()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    PageTree &tree = engine.tvArbre();
    auto *view = f.child<QTreeView>("tvArbre");
    f.child<SpinEdit>("speAttente")->setValue(1);
    EntryList list;
    list.append("http://a/");
    list.append("http://b/");
    list.append("http://c/");
    engine.OpenList(list);
    TPage *a = PageOf(tabs.at(2));
    TPage *b = PageOf(tabs.at(3));
    TPage *c = PageOf(tabs.at(4));
    // Starting a page from the lists tab leaves the selection on the page started last.
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));
    f.browserOf(a)->complete(QStringLiteral("A"));
    QCOMPARE(view->currentIndex(), tree.indexOf(b->Node));
    engine.DestroyPage(c);

    auto colour = [&](TreeNode *node) {
        return nodeTextColour(tree.indexOf(node));
    };
    QCOMPARE(colour(a->Node), QColor(0, 0, 0));
    QCOMPARE(colour(b->Node), QColor(0xFF, 0, 0));
    QCOMPARE(colour(tree.root(2)), QColor(0xC0, 0xC0, 0xC0));
    TPage *waiting = engine.NewPage(nullptr, "http://w/");
    QCOMPARE(colour(waiting->Node), QColor(0, 0, 0xFF));

    // The tree follows the active page tab.
    tabs.setActive(a->Sheet);
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));
    tabs.setActive(engine.tsListes());
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));

    // A node's text can be edited; the next completion overwrites it.
    QVERIFY(tree.setData(tree.indexOf(a->Node), QStringLiteral("my note")));
    QCOMPARE(a->Node->text, QStringLiteral("my note"));
    f.browserOf(a)->complete(QStringLiteral("A"));
    QCOMPARE(a->Node->text, QStringLiteral("A"));
}

void TstWindow::treeDoubleClickShowsHiddenTab()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    TabList &tabs = engine.PageControl();
    auto *view = f.child<QTreeView>("tvArbre");
    TPage *a = engine.NewPage(nullptr, "http://a/");
    TPage *b = engine.NewPage(nullptr, "http://b/");
    tabs.setTabVisible(a->Sheet, true);
    tabs.setTabVisible(b->Sheet, true);
    tabs.setActive(b->Sheet);
    f.window->HideCurrentTab();
    QVERIFY(!b->Sheet->tabVisible);

    view->setCurrentIndex(engine.tvArbre().indexOf(b->Node));
    f.window->tvArbreDblClick();
    QVERIFY(b->Sheet->tabVisible);
    QCOMPARE(tabs.active(), b->Sheet);
    QCOMPARE(tabs.indexOf(b->Sheet), 3);
    // A page that has not completed shows its empty tab and is not started.
    QVERIFY(f.browserOf(b)->navigations.isEmpty());
    QCOMPARE(b->Sheet->caption, QString());

    // A closed page's node does nothing.
    engine.DestroyPage(a);
    const int count = tabs.count();
    view->setCurrentIndex(engine.tvArbre().indexOf(engine.tvArbre().root(0)));
    f.window->tvArbreDblClick();
    QCOMPARE(tabs.count(), count);
    QCOMPARE(tabs.active(), b->Sheet);
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    TstWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
