// The main window with scripted browsers, offscreen: the lists, the links file,
// start-up and shut-down, placement, keys, drops, the tab row, and the help
// document's account of the controls.
#include "application.h"
#include "enginetabs.h"
#include "logindialog.h"
#include "offlineexport.h"
#include "pagetabbar.h"
#include "scriptedbrowser.h"
#include "session.h"
#include "sessionjournal.h"
#include "spinedit.h"
#include "treeexport.h"
#include "treemenu.h"
#include "treeview.h"
#include "ufProvisoire_Edit.h"
#include "ufVimbrel.h"
#include "wait.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <QWindow>

#include <memory>
#include <vector>

namespace {

// A double-click as the window system delivers it: a click, then a press that
// comes with the double-click event, then the release.
void userDoubleClick(QWidget *widget, QPoint point)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
    QTest::mousePress(widget, Qt::LeftButton, {}, point);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, point);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
}

struct Fixture : WindowFixture
{
    // links: the links file's content, or no file at all.
    explicit Fixture(const std::optional<QByteArray> &links = QByteArray(), QRect area = QRect(0, 30, 1200, 700),
                     const QString &journalFolder = {}, std::function<bool(const QString &)> askYesNo = {})
        : WindowFixture(Options{.links = links, .workArea = area, .journalFolder = journalFolder, .askYesNo = askYesNo})
    {
        editor = new TfProvisoire_Edit(errors, window.get());
        window->setEditor(editor);
        // Every change to the lists and the tree is checked against the
        // rules item views rely on.
        for (QAbstractItemModel *model :
             std::initializer_list<QAbstractItemModel *>{&window->lbPermanenteList(), &window->lbProvisoireList(),
                                                         window->engine().queueModel(), window->engine().treeModel()})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    }

    // Shows the window at 600x400 with the tree tab in front; null if it never shows.
    QTreeView *showTree()
    {
        window->resize(600, 400);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        click("bArbre");
        auto *tree = child<QTreeView>("tvArbre");
        return waitFor([&] { return tree->isVisible(); }) ? tree : nullptr;
    }

    // Opens a list of addresses as pages (scripted ones), in order.
    QList<const TPage *> openPages(const QList<QByteArray> &addresses)
    {
        EntryList list;
        for (const QByteArray &address : addresses)
            list.append(address);
        const int before = window->engine().PageControl().count();
        window->engine().OpenList(list);
        QList<const TPage *> pages;
        for (int i = before; i < window->engine().PageControl().count(); ++i)
            pages.append(PageOf(window->engine().PageControl().at(i)));
        return pages;
    }

    // Opens the editor on a provisional entry by a double-click; user() acts in
    // the real dialog as the user would, and the dialog's result is what it left.
    bool edit(int row, const std::function<void(QDialog &)> &user)
    {
        bool opened = false;
        editor->setModalRunner([&](QDialog &dialog) {
            opened = true;
            dialog.show();
            user(dialog);
            if (dialog.isVisible())
                dialog.reject();
            return dialog.result();
        });
        select(provisionalView(), row);
        const QRect rect =
            row >= 0 ? provisionalView()->visualRect(provisionalView()->model()->index(row, 0)) : QRect();
        userDoubleClick(provisionalView()->viewport(), row >= 0 ? rect.center() : QPoint(5, 200));
        return opened;
    }
    template <typename T> T *inEditor(const char *name) { return editor->findChild<T *>(QLatin1String(name)); }
    void series(const QString &pattern, const QString &from, const QString &to, bool zeroes)
    {
        inEditor<QLineEdit>("eURL")->setText(pattern);
        inEditor<SpinEdit>("speFrom")->setText(from);
        inEditor<SpinEdit>("speTo")->setText(to);
        inEditor<QCheckBox>("cbLeadingZeroes")->setChecked(zeroes);
        QTest::mouseClick(inEditor<QPushButton>("bMulti"), Qt::LeftButton);
    }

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

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    void windowClosing() override { testers.clear(); }
    TfProvisoire_Edit *editor = nullptr;
};

} // namespace

class TstWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linksFileLoadsAndSaves_data();
    void linksFileLoadsAndSaves();
    void missingLinksFileReportsAndSkipsPlacement();
    void vanishedDirectoryReportsAtExit();
    void placement();
    void controlsAndCaptions();
    void movesAndCopy();
    void moveWithoutSelectionReports();
    void pasteEnterAndDrops();
    void deleteKey();
    void openEitherList();
    void ctrlF4FromListsAndButtons_data();
    void ctrlF4FromListsAndButtons();
    void tabRowShowsOnlyVisibleTabs();
    void tabRowIsAccessible();
    void tabButtons();
    void multiFunctionButton();
    void ctrlTabInPageControl();
    void backForwardRefreshButtons();
    void treeColoursAndSelection();
    void treeDoubleClickShowsHiddenTab();
    void treeViewStaysWhereTheUserPutIt();
    void emptyStatusTextEmptiesCaption();
    void editorLayout();
    void numberedSeries_data();
    void numberedSeries();
    void invalidTemplateChangesNothing();
    void seriesSizeBounds_data();
    void seriesSizeBounds();
    void editOkCancelEscClose();
    void qtTextsInFrench();
    void errorBoxIsQtsOwn();
    void arbreTakesTheFocus();
    void treeLegendAndNodeColours();
    void treeMenuRetriesPages();
    void treeExportsFromMenu();
    void offlineExportFromMenu();
    void sessionComesBackAfterABadEnd();
    void sessionNotWantedOrUnreadable_data();
    void sessionNotWantedOrUnreadable();
    void loginDialog_data();
    void loginDialog();
    void multiFunctionMenuOnRightClick();
    void dropsOnAnyPart_data();
    void dropsOnAnyPart();
    void editWithoutSelectionReports();
    void helpNamesOnlyRealCaptions();
};

void TstWindow::linksFileLoadsAndSaves_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QByteArray>("saved");
    using L = QList<QByteArray>;
    QTest::newRow("mixed line ends") << QByteArray("a\nb\rc\r\n\nd") << L{"a", "b", "c", "", "d"}
                                     << QByteArray("a\r\nb\r\nc\r\n\r\nd\r\n");
    QTest::newRow("code page bytes and NUL")
        << QByteArray("caf\xe9\r\nx\0y\r\n", 11) << L{"caf\xe9", QByteArray("x\0y", 3)}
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
    f.closeWindow();
    QCOMPARE(f.linksContent(), saved);
}

void TstWindow::missingLinksFileReportsAndSkipsPlacement()
{
    Fixture f(std::nullopt, QRect(0, 50, 1000, 600));
    QCOMPARE(
        f.errors.errors,
        QStringList{QStringLiteral("Impossible d'ouvrir le fichier %1.").arg(QDir::toNativeSeparators(f.linksPath()))});
    QVERIFY(f.window->y() != 50 || f.window->height() != 600);
    QCOMPARE(f.child<QPushButton>("bFermePage_Page_suivante")->text(), QString());
    QCOMPARE(f.window->lbPermanenteList().count(), 0);
    // The program runs on and writes the file at exit.
    f.window->lbPermanenteList().append("kept");
    f.closeWindow();
    QCOMPARE(f.linksContent(), QByteArray("kept\r\n"));
}

void TstWindow::vanishedDirectoryReportsAtExit()
{
    Fixture f(QByteArray("old\r\n"));
    QVERIFY(f.dir.remove());
    f.closeWindow();
    QCOMPARE(
        f.errors.errors,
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

    // A narrow strip: the right-hand panel whole beside a sliver of the pages.
    QWidget *panel = f.child<QWidget>("pDroit");
    const int narrow = panel->width() + TfVimbrel::MinPageAreaWidth;
    f.window->resize(narrow, f.window->height());
    QCoreApplication::processEvents();
    QCOMPARE(f.window->width(), narrow);
    QCOMPARE(QRect(panel->mapTo(f.window.get(), QPoint(0, 0)), panel->size()).right(), narrow - 1);
    f.click("bDroit");
    QCOMPARE(f.window->frameGeometry().right(), 1199);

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
        {"bFermePage_Page_suivante", "Ferme page",
         "Cliquez avec le bouton droit pour changer la fonction de ce bouton"},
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
    // The right-hand panel, from the top: the counters and their hints, the load
    // limit's caption (with its trailing space, as written), the interception box.
    const Expect panel[] = {
        {"lAttente", "en attente", "Pages en attente de chargement"},
        {"lCount", "en cours", "Pages en cours de chargement"},
        {"lChargees", "chargées", "Pages chargées"},
        {nullptr, "Charger ", ""},
        {nullptr, "au maximum", ""},
        {nullptr, "pages à la fois", ""},
        {nullptr, "les clics", ""},
    };
    QList<const QLabel *> labels;
    for (const QLabel *label : f.child<QWidget>("pDroit")->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && !label->text().front().isDigit())
            labels.append(label);
    }
    QCOMPARE(labels.size(), qsizetype(std::size(panel)));
    for (size_t i = 0; i < std::size(panel); ++i) {
        if (panel[i].name)
            QCOMPARE(labels[i]->objectName(), QString::fromUtf8(panel[i].name));
        QCOMPARE(labels[i]->text(), QString::fromUtf8(panel[i].caption));
        QCOMPARE(labels[i]->toolTip(), QString::fromUtf8(panel[i].hint));
    }
    QCOMPARE(f.child<QCheckBox>("cbIntercepter")->text(), QStringLiteral("Intercepter"));
    QVERIFY(f.child<QCheckBox>("cbIntercepter")->isChecked());
    QCOMPARE(f.child<SpinEdit>("speAttente")->value(), 5);
    QCOMPARE(
        f.child<QLineEdit>("eURL")->toolTip(),
        QStringLiteral("Saisissez ici une adresse web et tapez sur <Entrée> pour l'ajouter à la liste provisoire."));
    QCOMPARE(f.permanentView()->accessibleName(), QStringLiteral("Liste permanente"));
    QCOMPARE(f.provisionalView()->accessibleName(), QStringLiteral("Liste provisoire"));
    QCOMPARE(f.child<QTreeView>("tvArbre")->accessibleName(), QStringLiteral("Arbre"));
    QCOMPARE(f.window->engine().PageControl().active(), f.window->engine().tsListes());
    // The icon is built into the program, in the sizes task bars and title bars ask for.
    const QList<QSize> iconSizes = f.window->windowIcon().availableSizes();
    QVERIFY2(iconSizes.contains(QSize(16, 16)) && iconSizes.contains(QSize(256, 256)), "window icon missing");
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
    // Nothing is selected after the move: a second click reports, and moves nothing.
    QCOMPARE(TfVimbrel::selectedIndex(f.permanentView()), -1);
    QVERIFY(!f.permanentView()->currentIndex().isValid());
    f.click("bToProvisoire");
    QCOMPARE(f.errors.errors, QStringList{QStringLiteral("Index de liste hors limites (-1)")});
    QCOMPARE(f.texts(permanent), (QList<QByteArray>{"p2"}));
    f.errors.errors.clear();

    // An intercepted entry moved to the permanent list loses its page; the page lives on.
    const TPage *page = f.window->engine().NewPage(nullptr, "http://x/");
    provisional.append("http://x/", page);
    f.select(f.provisionalView(), 1);
    f.click("bToClipBoard");
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://x/"));
    f.click("bPermanent");
    QCOMPARE(f.texts(permanent), (QList<QByteArray>{"p2", "http://x/"}));
    QVERIFY(!PageOf(permanent.at(1)));
    QCOMPARE(f.window->engine().livePageCount(), 1);
    // Nothing is selected after this move either, though an entry is left above it.
    QCOMPARE(TfVimbrel::selectedIndex(f.provisionalView()), -1);
    QVERIFY(!f.provisionalView()->currentIndex().isValid());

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
    data.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a file.html")), QUrl(QStringLiteral("https://example.org/x"))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: outside a real drag, QApplication holds drop events back.
    static_cast<QObject *>(f.window.get())->event(&drop);
    QCOMPARE(provisional.at(4).text, QByteArray("/tmp/a file.html"));
    QCOMPARE(provisional.at(5).text, QByteArray("https://example.org/x"));

    // The multi-line entry, moved to the permanent list and saved, comes back as several entries.
    f.select(f.provisionalView(), 0);
    f.click("bPermanent");
    f.closeWindow();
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
    QCOMPARE(TfVimbrel::selectedIndex(f.permanentView()), -1);
    QTest::keyClick(f.permanentView(), Qt::Key_Delete);
    QCOMPARE(f.window->lbPermanenteList().count(), 1);

    // An entry with a page: the page ends and its tab goes; the entry stays without it.
    const TPage *a = engine.NewPage(nullptr, "http://a/");
    const TPage *b = engine.NewPage(nullptr, "http://b/");
    provisional.append("http://a/", a);
    showTab(engine, b);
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

    const TPage *parked = engine.NewPage(nullptr, "http://v/");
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

void TstWindow::ctrlF4FromListsAndButtons_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("hides");
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("permanent list") << "lbPermanente" << ctrl << true;
    QTest::newRow("provisional list") << "lbProvisoire" << ctrl << true;
    QTest::newRow("Coller") << "bPaste" << ctrl << true;
    QTest::newRow("Aide, with Shift too") << "bAide" << int(ctrl | int(Qt::ShiftModifier)) << true;
    QTest::newRow("vers liste permanente") << "bPermanent" << ctrl << true;
    QTest::newRow("the permanent list's Ouvrir la liste") << "bOpenPermanent" << ctrl << true;
    QTest::newRow("the provisional list's Ouvrir la liste") << "bOpenProvisoire" << ctrl << true;
    QTest::newRow("the window itself") << "" << ctrl << true;
    QTest::newRow("not from the address field") << "eURL" << ctrl << false;
    QTest::newRow("not F4 alone") << "lbPermanente" << 0 << false;
}

// Ctrl+F4 hides the current page's tab, as "Ferme page" does, from the lists,
// the buttons that take the focus on a click, and the window.
void TstWindow::ctrlF4FromListsAndButtons()
{
    QFETCH(QString, control);
    QFETCH(int, modifiers);
    QFETCH(bool, hides);
    Fixture f;
    PageEngine &engine = f.window->engine();
    const TPage *a = engine.NewPage(nullptr, "http://a/");
    showTab(engine, a);
    engine.ActivateTab(a->Sheet);
    QWidget *target = control.isEmpty() ? f.window.get() : f.window->findChild<QWidget *>(control);
    QVERIFY(target);
    if (control.isEmpty()) {
        // The window's own keys are those it gets with the focus on itself.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.window->setFocus();
        QVERIFY(waitFor([&] { return QApplication::focusWidget() == f.window.get(); }));
    }
    QTest::keyClick(target, Qt::Key_F4, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(a->Sheet->tabVisible, !hides);
    if (hides)
        QCOMPARE(engine.PageControl().active(), engine.tsArbre());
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
    QList<const TPage *> pages;
    for (int i = 0; i < 40; ++i)
        pages.append(engine.NewPage(nullptr, QByteArray("http://t/") + QByteArray::number(i)));
    // Hidden tabs take no room in the row.
    QVERIFY(bar->tabRect(pages.at(0)->Sheet).isNull());
    QVERIFY(!bar->tabRect(engine.tsArbre()).isNull());
    f.browserOf(pages.at(3))->complete(QStringLiteral("Three"));
    const QRect three = bar->tabRect(pages.at(3)->Sheet);
    QVERIFY(three.isValid());
    QCOMPARE(bar->tabAt(three.center()), pages.at(3)->Sheet);
    QTest::mouseClick(bar, Qt::LeftButton, {}, three.center());
    QCOMPARE(engine.PageControl().active(), pages.at(3)->Sheet);

    // A hidden tab can be the active one; showing another tab does not move it.
    engine.ActivateTab(pages.at(7)->Sheet);
    showTab(engine, pages.at(9));
    QCOMPARE(engine.PageControl().active(), pages.at(7)->Sheet);

    // When the tabs do not fit, the row scrolls and keeps the active tab in view.
    for (const TPage *page : pages) {
        f.browserOf(page)->complete(QStringLiteral("A rather long page title"));
    }
    engine.ActivateTab(pages.last()->Sheet);
    const QRect last = bar->tabRect(pages.last()->Sheet);
    QVERIFY(last.left() >= 0 && last.left() < bar->width());
}

void TstWindow::tabRowIsAccessible()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto *bar = f.window->findChild<PageTabBar *>();
    QList<const TPage *> pages;
    for (int i = 0; i < 5; ++i)
        pages.append(engine.NewPage(nullptr, QByteArray("http://t/") + QByteArray::number(i)));
    for (int i : {1, 3}) {
        f.browserOf(pages.at(i))->complete(QStringLiteral("Page %1").arg(i));
    }

    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(row);
    QCOMPARE(row->role(), QAccessible::PageTabList);
    // Listes, Arbre and the two shown pages, in the row's order; hidden tabs are not there.
    QStringList names;
    QList<QAccessibleInterface *> tabs;
    for (int i = 0; i < row->childCount(); ++i) {
        QAccessibleInterface *child = row->child(i);
        QVERIFY(child && child->isValid());
        QCOMPARE(row->indexOfChild(child), i);
        if (child->role() == QAccessible::PageTab) {
            names.append(child->text(QAccessible::Name));
            tabs.append(child);
        }
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Listes"), QStringLiteral("Arbre"), QStringLiteral("Page 1"),
                                 QStringLiteral("Page 3")}));
    QVERIFY(tabs.at(0)->state().selected);

    // Pressing a tab activates it, as a click does.
    tabs.at(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(engine.PageControl().active(), pages.at(3)->Sheet);
    QVERIFY(tabs.at(3)->state().selected && !tabs.at(0)->state().selected);
    QVERIFY(bar->rect().contains(bar->mapFromGlobal(tabs.at(3)->rect().center())));

    // A tab that leaves the row leaves nothing dangling behind.
    engine.DestroyPage(pages.at(3));
    QCoreApplication::processEvents();
    QCOMPARE(row->childCount(), 3 + 2);
    QVERIFY(!tabs.at(3)->isValid());
    QCOMPARE(tabs.at(3)->text(QAccessible::Name), QString());
}

void TstWindow::tabButtons()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    const TabList &tabs = engine.PageControl();
    // No page tab: "|<<" does nothing, ">>|" goes to the tree.
    f.click("bPremierePage");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bDernierePage");
    QCOMPARE(tabs.active(), engine.tsArbre());
    f.click("bListes");
    QCOMPARE(tabs.active(), engine.tsListes());
    f.click("bArbre");
    QCOMPARE(tabs.active(), engine.tsArbre());

    const TPage *a = engine.NewPage(nullptr, "http://a/");
    const TPage *b = engine.NewPage(nullptr, "http://b/");
    const TPage *c = engine.NewPage(nullptr, "http://c/");
    showTab(engine, b);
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
    const TabList &tabs = engine.PageControl();
    auto *button = f.child<QPushButton>("bFermePage_Page_suivante");
    auto *menu = f.window->findChild<QMenu *>(QStringLiteral("Popup"));
    QVERIFY(menu);
    auto action = [&](const char *name) { return f.window->findChild<QAction *>(QLatin1String(name)); };
    QCOMPARE(action("miFermer")->text(), QStringLiteral("Fermer"));
    QCOMPARE(action("miPrecedente")->text(), QStringLiteral("Précédente"));
    QCOMPARE(action("miSuivante")->text(), QStringLiteral("Suivante"));
    QVERIFY(action("miFermer")->isChecked());
    QCOMPARE(button->text(), QStringLiteral("Ferme page"));

    const TPage *a = engine.NewPage(nullptr, "http://a/");
    const TPage *b = engine.NewPage(nullptr, "http://b/");
    showTab(engine, a);
    showTab(engine, b);
    engine.ActivateTab(b->Sheet);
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
    engine.ActivateTab(engine.tsArbre());
    button->click();
    QCOMPARE(tabs.active(), engine.tsArbre());
    QVERIFY(a->Sheet->tabVisible);
}

void TstWindow::ctrlTabInPageControl()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    const TabList &tabs = engine.PageControl();
    const TPage *a = engine.NewPage(nullptr, "http://a/");
    showTab(engine, a);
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
    const TabList &tabs = engine.PageControl();
    EntryList list;
    list.append("http://a/");
    engine.OpenList(list);
    const TPage *page = PageOf(tabs.at(2));
    ScriptedBrowser *browser = f.browserOf(page);
    browser->complete(QStringLiteral("A"));
    QCOMPARE(f.beeper.beeps, 1);

    // On the lists tab, and on the tree tab, the three buttons do nothing.
    for (TabSheet *fixed : {engine.tsListes(), engine.tsArbre()}) {
        engine.ActivateTab(fixed);
        f.click("bPrevious");
        f.click("bNext");
        f.click("bRefresh");
    }
    QCOMPARE(browser->backs + browser->forwards + browser->refreshes, 0);

    engine.ActivateTab(page->Sheet);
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
    const TabList &tabs = engine.PageControl();
    const PageTree &tree = engine.tvArbre();
    auto *view = f.child<QTreeView>("tvArbre");
    f.child<SpinEdit>("speAttente")->setValue(1);
    EntryList list;
    list.append("http://a/");
    list.append("http://b/");
    list.append("http://c/");
    engine.OpenList(list);
    const TPage *a = PageOf(tabs.at(2));
    const TPage *b = PageOf(tabs.at(3));
    const TPage *c = PageOf(tabs.at(4));
    // Starting a page from the lists tab leaves the selection on the page started last.
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));
    f.browserOf(a)->complete(QStringLiteral("A"));
    QCOMPARE(view->currentIndex(), tree.indexOf(b->Node));
    engine.DestroyPage(c);

    auto colour = [&](TreeNode *node) { return nodeTextColour(tree.indexOf(node)); };
    QCOMPARE(colour(a->Node), QColor(0, 0, 0));
    QCOMPARE(colour(b->Node), QColor(0xFF, 0, 0));
    QCOMPARE(colour(tree.root(2)), QColor(0xC0, 0xC0, 0xC0));
    const TPage *waiting = engine.NewPage(nullptr, "http://w/");
    QCOMPARE(colour(waiting->Node), QColor(0, 0, 0xFF));

    // The tree follows the active page tab.
    engine.ActivateTab(a->Sheet);
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));
    engine.ActivateTab(engine.tsListes());
    QCOMPARE(view->currentIndex(), tree.indexOf(a->Node));

    // A node's text can be edited; the next completion overwrites it.
    QVERIFY(engine.treeModel()->setData(tree.indexOf(a->Node), QStringLiteral("my note")));
    QCOMPARE(a->Node->text, QStringLiteral("my note"));
    f.browserOf(a)->complete(QStringLiteral("A"));
    QCOMPARE(a->Node->text, QStringLiteral("A"));
}

void TstWindow::treeViewStaysWhereTheUserPutIt()
{
    // The tree in view while a long list starts, one page at a time: the
    // selection moves to each started page and back, the view does not.
    Fixture f;
    PageEngine &engine = f.window->engine();
    auto *view = f.child<QTreeView>("tvArbre");
    f.window->resize(640, 300);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.child<SpinEdit>("speAttente")->setValue(1);
    f.click("bArbre");
    EntryList list;
    for (int i = 0; i < 100; ++i)
        list.append(QByteArray("http://site/") + QByteArray::number(i));
    engine.OpenList(list);
    QCoreApplication::processEvents();
    QVERIFY(view->verticalScrollBar()->maximum() > 0);
    view->verticalScrollBar()->setValue(0);
    for (int i = 0; i < 60; ++i) {
        f.browserOf(PageOf(engine.PageControl().at(2 + i)))->complete(QStringLiteral("P%1").arg(i));
        QCoreApplication::processEvents();
        QCOMPARE(view->verticalScrollBar()->value(), 0);
    }
    // The selection followed, as it should: on the page started last.
    QCOMPARE(engine.PageControl().active(), engine.tsArbre());
    QCOMPARE(view->currentIndex(), engine.tvArbre().indexOf(PageOf(engine.PageControl().at(2 + 60))->Node));
}

void TstWindow::emptyStatusTextEmptiesCaption()
{
    Fixture f;
    f.window->engine().WebBrowser1StatusTextChange(nullptr, QStringLiteral("http://x/"));
    QCOMPARE(f.window->windowTitle(), QStringLiteral("http://x/"));
    f.window->engine().WebBrowser1StatusTextChange(nullptr, QString());
    // Blank, yet not empty, which the platform would replace with the program's name.
    QVERIFY(!f.window->windowTitle().isEmpty());
    QVERIFY(f.window->windowTitle().trimmed().isEmpty());
}

void TstWindow::treeDoubleClickShowsHiddenTab()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    const TabList &tabs = engine.PageControl();
    auto *view = f.child<QTreeView>("tvArbre");
    const TPage *a = engine.NewPage(nullptr, "http://a/");
    const TPage *b = engine.NewPage(nullptr, "http://b/");
    showTab(engine, a);
    showTab(engine, b);
    engine.ActivateTab(b->Sheet);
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

    // With the mouse, in the tree as the user sees it: on a node, and beside
    // the nodes, where the double-click acts on the selected node.
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    for (const bool onNode : {true, false}) {
        f.window->HideCurrentTab();
        QVERIFY(!b->Sheet->tabVisible);
        f.window->bArbreClick();
        QVERIFY(waitFor([&] { return view->isVisible(); }));
        const QModelIndex node = engine.tvArbre().indexOf(b->Node);
        view->setCurrentIndex(onNode ? engine.tvArbre().indexOf(engine.tvArbre().root(0)) : node);
        const QPoint point = onNode ? view->visualRect(node).center() : QPoint(5, view->viewport()->height() - 5);
        QVERIFY(onNode == view->indexAt(point).isValid());
        userDoubleClick(view->viewport(), point);
        QVERIFY2(b->Sheet->tabVisible, onNode ? "on the node" : "beside the nodes");
        QCOMPARE(tabs.active(), b->Sheet);
    }
}

void TstWindow::editorLayout()
{
    Fixture f;
    TfProvisoire_Edit *editor = f.editor;
    QCOMPARE(editor->windowTitle(), QStringLiteral("fProvisoire_Edit"));
    QCOMPARE(editor->size(), QSize(355, 179));
    QCOMPARE(editor->pos(), QPoint(415, 279));
    QVERIFY(editor->windowFlags() & Qt::WindowMinMaxButtonsHint);
    QCOMPARE(f.inEditor<QPushButton>("bOK")->text(), QStringLiteral("OK"));
    QVERIFY(f.inEditor<QPushButton>("bOK")->isDefault());
    QVERIFY(!f.inEditor<QPushButton>("bOK")->icon().isNull());
    QCOMPARE(f.inEditor<QPushButton>("bCancel")->text(), QStringLiteral("Annuler"));
    QCOMPARE(f.inEditor<QGroupBox>("GroupBox1")->title(), QStringLiteral("URLs à numéro"));
    QCOMPARE(f.inEditor<QLabel>("Label3")->text(), QStringLiteral("mettre %s à la place du numéro"));
    QCOMPARE(f.inEditor<QLabel>("Label1")->text(), QStringLiteral("De"));
    QCOMPARE(f.inEditor<QLabel>("Label2")->text(), QStringLiteral("à"));
    QCOMPARE(f.inEditor<QPushButton>("bMulti")->text(), QStringLiteral("Créer"));
    QVERIFY(f.inEditor<QCheckBox>("cbEffacerCourant")->isChecked());
    QCOMPARE(f.inEditor<QCheckBox>("cbLeadingZeroes")->text(), QStringLiteral("Leading zero"));
    QVERIFY(f.inEditor<QCheckBox>("cbLeadingZeroes")->isChecked());
    QCOMPARE(f.inEditor<SpinEdit>("speFrom")->value(), 0);
    QCOMPARE(f.inEditor<SpinEdit>("speTo")->accessibleName(), QStringLiteral("à"));
    QCOMPARE(f.inEditor<QLineEdit>("eURL")->accessibleName(), QStringLiteral("URL"));

    // Shown, it keeps its size; resized, its controls keep their places.
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    QCOMPARE(editor->size(), QSize(355, 179));
    const char *names[] = {"eURL",    "bOK",   "bCancel", "GroupBox1",        "Label3",
                           "speFrom", "speTo", "bMulti",  "cbEffacerCourant", "cbLeadingZeroes"};
    QList<QPoint> places;
    for (const char *name : names)
        places.append(f.inEditor<QWidget>(name)->mapTo(editor, QPoint(0, 0)));
    editor->resize(600, 300);
    QCoreApplication::processEvents();
    for (int i = 0; i < int(std::size(names)); ++i)
        QCOMPARE(f.inEditor<QWidget>(names[i])->mapTo(editor, QPoint(0, 0)), places.at(i));
    // Every control is within the dialog at its first size.
    editor->resize(355, 179);
    QCoreApplication::processEvents();
    for (const char *name : names) {
        QWidget *control = f.inEditor<QWidget>(name);
        QVERIFY2(editor->rect().contains(QRect(control->mapTo(editor, QPoint(0, 0)), control->size())), name);
    }
    editor->hide();
}

// clang-format off
void TstWindow::numberedSeries_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("zeroes");
    QTest::addColumn<QList<QByteArray>>("added");
    using L = QList<QByteArray>;
    L zeroPadded, plain;
    for (int i = 1; i <= 12; ++i) {
        zeroPadded.append(QByteArray("http://x/page") + (i < 10 ? "0" : "") + QByteArray::number(i) + ".html");
        plain.append(QByteArray("http://x/page") + QByteArray::number(i) + ".html");
    }
    L wide;
    for (int i = 7; i <= 100; ++i)
        wide.append(QByteArray::number(i).rightJustified(3, '0'));
    L negative{"0-5", "0-4", "0-3", "0-2", "0-1"};
    for (int i = 0; i <= 100; ++i)
        negative.append(QByteArray::number(i).rightJustified(3, '0'));
    QTest::newRow("leading zeros") << "http://x/page%s.html" << "1" << "12" << true << zeroPadded;
    QTest::newRow("no leading zeros") << "http://x/page%s.html" << "1" << "12" << false << plain;
    QTest::newRow("empty range") << "%s" << "5" << "3" << true << L{};
    QTest::newRow("width from the last number") << "%s" << "7" << "100" << true << wide;
    QTest::newRow("last below first") << "%s" << "100" << "99" << true << L{};
    QTest::newRow("negative numbers") << "%s" << "-5" << "100" << true << negative;
    QTest::newRow("no conversion") << "http://same/" << "1" << "3" << true << L{"http://same/", "http://same/", "http://same/"};
    QTest::newRow("hexadecimal bounds") << "n%s" << "$A" << "$C" << true << L{"n10", "n11", "n12"};
}
// clang-format on

void TstWindow::numberedSeries()
{
    QFETCH(QString, pattern);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, zeroes);
    QFETCH(QList<QByteArray>, added);
    Fixture f;
    EntryList &provisional = f.window->lbProvisoireList();
    provisional.append("before");
    provisional.append("edited");
    provisional.append("after");
    bool stillOpen = true;
    QVERIFY(f.edit(1, [&](QDialog &dialog) {
        f.series(pattern, from, to, zeroes);
        stillOpen = dialog.isVisible();
    }));
    QVERIFY(!stillOpen);
    QCOMPARE(f.texts(provisional), QList<QByteArray>({"before", "after"}) + added);
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWindow::invalidTemplateChangesNothing()
{
    Fixture f;
    EntryList &provisional = f.window->lbProvisoireList();
    provisional.append("first");
    provisional.append("http://x/a%2Fb%s");
    provisional.append("third");
    bool stillOpen = false;
    QVERIFY(f.edit(1, [&](QDialog &dialog) {
        f.series(QStringLiteral("http://x/a%2Fb%s"), QStringLiteral("1"), QStringLiteral("3"), true);
        stillOpen = dialog.isVisible();
        QCOMPARE(provisional.count(), 3);
        // A second try changes nothing either; then the user mends the template.
        QTest::mouseClick(f.inEditor<QPushButton>("bMulti"), Qt::LeftButton);
        f.inEditor<QLineEdit>("eURL")->setText(QStringLiteral("http://x/mended"));
        QTest::mouseClick(f.inEditor<QPushButton>("bOK"), Qt::LeftButton);
    }));
    QVERIFY(stillOpen);
    QCOMPARE(f.errors.errors.size(), 2);
    QVERIFY(f.errors.errors.at(0).contains(QStringLiteral("« %2F »")));
    QCOMPARE(f.texts(provisional), (QList<QByteArray>{"first", "http://x/mended", "third"}));
}

// Huge series ask first or are refused, by their count and by their text:
// with items of exactly 4 KB, the confirmation and the limit on the text fall
// between two counts.
// clang-format off
void TstWindow::seriesSizeBounds_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("refused");
    QTest::newRow("count at the confirmation") << "%s" << "100000" << 100000 << false << false;
    QTest::newRow("count one over the confirmation") << "%s" << "100001" << 100001 << true << false;
    QTest::newRow("count over the confirmation") << "%s" << "200000" << 200000 << true << false;
    QTest::newRow("count over the limit") << "%s" << "$7FFFFFFF" << 0 << false << true;
    const int confirm = int(TfProvisoire_Edit::ConfirmBytes / 4096);
    const int limit = int(TfProvisoire_Edit::MaxBytes / 4096);
    const QString fourKilobytes = QStringLiteral("%0:4095sX");
    QTest::newRow("text at the confirmation") << fourKilobytes << QString::number(confirm) << confirm << false << false;
    QTest::newRow("text over the confirmation") << fourKilobytes << QString::number(confirm + 1) << confirm + 1 << true << false;
    QTest::newRow("text at the limit") << fourKilobytes << QString::number(limit) << limit << true << false;
    QTest::newRow("text over the limit") << fourKilobytes << QString::number(limit + 1) << limit + 1 << false << true;
}
// clang-format on

void TstWindow::seriesSizeBounds()
{
    QFETCH(QString, pattern);
    QFETCH(QString, to);
    QFETCH(int, items);
    QFETCH(bool, asks);
    QFETCH(bool, refused);
    Fixture f;
    EntryList &provisional = f.window->lbProvisoireList();
    provisional.append("x");
    QStringList questions;
    f.editor->setConfirm([&](const QString &question) {
        questions.append(question);
        return false;
    });
    QVERIFY(f.edit(0, [&](QDialog &) { f.series(pattern, QStringLiteral("1"), to, true); }));
    QCOMPARE(questions.size(), asks ? 1 : 0);
    QCOMPARE(f.errors.errors.size(), refused ? 1 : 0);
    QCOMPARE(provisional.count(), asks || refused ? 1 : items);
    // The last item made is the last number's.
    if (!asks && !refused)
        QCOMPARE(provisional.at(items - 1).text.size(),
                 pattern == QLatin1String("%s") ? QByteArray::number(items).size() : qsizetype(4096));
}

// Reads Qt's own message box while it waits for the user, then answers it with
// the button read() gives.
class MessageBoxReader
{
public:
    explicit MessageBoxReader(std::function<QAbstractButton *(QMessageBox &)> read)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, read = std::move(read)] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_timer.stop();
            read(*box)->click();
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
};

// Qt's own texts are French, whatever the system's language: the context menu
// of the URL field, and the buttons of the question the editor asks through
// Qt's own message box (read, then answered, while it waits for the user).
void TstWindow::qtTextsInFrench()
{
    Fixture f;
    const std::unique_ptr<QMenu> menu(f.child<QLineEdit>("eURL")->createStandardContextMenu());
    QStringList actions;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            actions.append(action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')));
    }
    QCOMPARE(actions,
             (QStringList{"Annuler", "Rétablir", "Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner"}));

    f.window->lbProvisoireList().append("x");
    QStringList buttons;
    const MessageBoxReader reader([&](QMessageBox &box) {
        for (const QAbstractButton *button : box.buttons())
            buttons.append(button->text().remove(QLatin1Char('&')));
        return box.button(QMessageBox::No);
    });
    QVERIFY(f.edit(
        0, [&](QDialog &) { f.series(QStringLiteral("%s"), QStringLiteral("1"), QStringLiteral("200000"), true); }));
    QCOMPARE(buttons, (QStringList{"Oui", "Non"}));
    QCOMPARE(f.window->lbProvisoireList().count(), 1);
}

// The program's error report is Qt's own box, read while it waits for the user:
// the program's name as its title, the error icon, the text, one OK.
void TstWindow::errorBoxIsQtsOwn()
{
    Fixture f;
    MessageBoxErrorReport report(f.window.get());
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    const MessageBoxReader reader([&](QMessageBox &box) {
        title = box.windowTitle();
        text = box.text();
        icon = box.icon();
        for (const QAbstractButton *button : box.buttons())
            buttons.append(button->text());
        return box.buttons().constFirst();
    });
    report.showError(QStringLiteral("Impossible d'ouvrir le fichier x."));
    QCOMPARE(title, applicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(text, QStringLiteral("Impossible d'ouvrir le fichier x."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QStringList{QStringLiteral("OK")});
}

// Shown, the tree takes the focus, so that its keys work at once.
void TstWindow::arbreTakesTheFocus()
{
    Fixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.click("bArbre");
    QVERIFY(waitFor([&] { return f.child<QTreeView>("tvArbre")->hasFocus(); }));
}

// The tree's legend, its texts in their colours on white, and the nodes drawn
// on white, the selected one on aqua.
// The tree's right-click menu: one page, from the row under the mouse, or
// every failed page; a page still loading cannot be tried again.
void TstWindow::treeMenuRetriesPages()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    const QList<const TPage *> pages = f.openPages({"http://a/", "http://b/"});
    const TPage *failed = pages.at(0);
    const TPage *loading = pages.at(1);
    f.browserOf(failed)->finish(LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::ConnectionRefused, {}, {}, {}});
    QCOMPARE(f.label("lEchecs"), QStringLiteral("1 en échec"));
    QTreeView *tree = f.showTree();
    QVERIFY(tree);
    auto *menu = f.child<QMenu>("ArbreMenu");
    auto *one = f.child<QAction>("miReessayer");
    auto *all = f.child<QAction>("miReessayerEchecs");
    QCOMPARE(one->text(), QStringLiteral("Réessayer cette page"));
    QCOMPARE(all->text(), QStringLiteral("Réessayer les pages en échec"));
    const auto rightClick = [&](const TPage *page) {
        const QRect row = tree->visualRect(engine.tvArbre().indexOf(page->Node));
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), tree->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(tree->viewport(), &event);
    };

    rightClick(loading);
    QVERIFY(waitFor([&] { return menu->isVisible(); }));
    QVERIFY(!one->isEnabled());
    QVERIFY(all->isEnabled());
    menu->hide();

    rightClick(failed);
    QVERIFY(waitFor([&] { return menu->isVisible(); }));
    QVERIFY(one->isEnabled());
    one->trigger();
    QCOMPARE(f.browserOf(failed)->navigations.size(), 2);
    QCOMPARE(f.label("lEchecs"), QString());
    QCOMPARE(f.counters(), (QStringList{"2", "0", "0"}));
}

// The tree's menu saves the whole tree or the selected branch, as bookmarks or
// an outline, in the file the user picks, and copies a branch's addresses.
void TstWindow::treeExportsFromMenu()
{
    Fixture f;
    PageEngine &engine = f.window->engine();
    const TPage *a = f.openPages({"http://a/", "http://d/"}).at(0);
    f.browserOf(a)->complete(QStringLiteral("Page A"));
    const TPage *b = engine.NewChildPage(a, "http://b/");
    engine.NewChildPage(b, "http://c/");
    // A closed page keeps its place and its address.
    engine.DestroyPage(b);
    auto *tree = f.child<QTreeView>("tvArbre");
    tree->setCurrentIndex(engine.tvArbre().indexOf(a->Node));
    const std::vector<const TreeNode *> branch{a->Node};
    const std::vector<const TreeNode *> all{engine.tvArbre().root(0), engine.tvArbre().root(1)};

    const auto saved = [&](const char *action) {
        f.saveAs = f.folder + QStringLiteral("/export");
        QFile::remove(f.saveAs);
        f.child<QAction>(action)->trigger();
        QFile file(f.saveAs);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QCOMPARE(saved("miSignetsBranche"), TreeExport::bookmarks(branch));
    QCOMPARE(saved("miSignetsArbre"), TreeExport::bookmarks(all));
    QCOMPARE(saved("miPlanBranche"), TreeExport::outline(branch));
    QCOMPARE(saved("miPlanArbre"), TreeExport::outline(all));
    QVERIFY(saved("miPlanArbre").contains(QStringLiteral("    http://c/\thttp://c/")));
    f.child<QAction>("miCopierAdresses")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://a/\nhttp://b/\nhttp://c/"));
    QVERIFY(f.errors.errors.isEmpty());

    // Cancelled: nothing written, nothing said; a folder that is not there: said once.
    f.saveAs.clear();
    f.child<QAction>("miPlanArbre")->trigger();
    QVERIFY(f.errors.errors.isEmpty());
    f.saveAs = f.folder + QStringLiteral("/absent/arbre.txt");
    f.child<QAction>("miPlanArbre")->trigger();
    QCOMPARE(f.errors.errors,
             QStringList{QStringLiteral("Impossible d'écrire le fichier %1.").arg(QDir::toNativeSeparators(f.saveAs))});
}

// Taken out for offline reading from the tree's menu: into a new folder of the
// chosen one, with a progress that can be cancelled (nothing is left then);
// nothing when no folder is chosen; a folder that cannot be written, said once.
void TstWindow::offlineExportFromMenu()
{
    Fixture f;
    QTemporaryDir kept;
    QList<QByteArray> addresses;
    for (int i = 0; i < 300; ++i)
        addresses.append("http://p/" + QByteArray::number(i));
    const QList<const TPage *> pages = f.openPages(addresses);
    for (int i = 0; i < pages.size(); ++i) {
        const QString title = QStringLiteral("Page %1").arg(i);
        QFile archive(kept.filePath(QStringLiteral("%1.mhtml").arg(i)));
        QVERIFY(archive.open(QIODevice::WriteOnly));
        archive.write(QStringLiteral("MIME-Version: 1.0\r\nContent-Type: multipart/related; type=\"text/html\"; "
                                     "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html\r\nContent-Location: "
                                     "http://p/\r\n\r\n<html><head><title>%1</title></head><body>%1</body></html>\r\n"
                                     "--b--\r\n")
                          .arg(title)
                          .toUtf8());
        archive.close();
        f.browserOf(pages.at(i))->complete(title);
        f.browserOf(pages.at(i))->keep(archive.fileName());
    }
    auto *menu = f.window->findChild<TreeMenu *>();
    QVERIFY(menu);
    QTemporaryDir into;
    const auto made = [&] { return QDir(into.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };

    // No folder chosen: nothing.
    f.child<QAction>("miHorsLigneArbre")->trigger();
    QVERIFY(!menu->offlineExport());

    // Cancelled once under way: nothing left.
    f.folderChoice = into.path();
    f.child<QAction>("miHorsLigneArbre")->trigger();
    QPointer<OfflineExport> running = menu->offlineExport();
    QVERIFY(running);
    auto *progress = f.window->findChild<QProgressDialog *>(QStringLiteral("HorsLigneProgression"));
    QVERIFY(progress);
    QCOMPARE(progress->maximum(), 300);
    QSignalSpy ended(running, &OfflineExport::finished);
    // "Annuler" pressed as the first progress shows, before the end is told.
    auto *cancel = progress->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
    QObject::connect(running, &OfflineExport::progressed, cancel, &QPushButton::click, Qt::SingleShotConnection);
    QVERIFY(ended.wait(10000));
    QCOMPARE(ended.first().first().value<OfflineExport::Result>(), OfflineExport::Result::Cancelled);
    QVERIFY(made().isEmpty());
    QVERIFY(waitFor([&] { return !running && !menu->offlineExport(); }));

    // Through to the end: the index and each page.
    f.child<QAction>("miHorsLigneArbre")->trigger();
    running = menu->offlineExport();
    QVERIFY(running);
    QSignalSpy done(running, &OfflineExport::finished);
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().value<OfflineExport::Result>(), OfflineExport::Result::Done);
    QCOMPARE(made().size(), 1);
    const QDir folder(into.filePath(made().first()));
    QVERIFY(folder.exists(QStringLiteral("index.html")));
    QCOMPARE(QDir(folder.filePath(QStringLiteral("pages"))).entryList({QStringLiteral("*.html")}).size(), 300);
    QVERIFY(f.errors.errors.isEmpty());

    // A folder that cannot be written: said once.
    QFile file(into.filePath(QStringLiteral("a file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    f.folderChoice = file.fileName() + QStringLiteral("/inside");
    QVERIFY(waitFor([&] { return !menu->offlineExport(); }));
    f.child<QAction>("miHorsLigneArbre")->trigger();
    QVERIFY(waitFor([&] { return f.errors.errors.size() == 1; }, 10000));
}

namespace {

// What of a session must come back: the lists, the tree's shape, which pages
// were closed and which tabs hidden (loaded pages come back waiting).
QStringList shapeOf(const Session &session)
{
    QStringList shape;
    for (const QByteArray &entry : session.permanent)
        shape.append(QStringLiteral("P ") + QString::fromUtf8(entry));
    for (qsizetype i = 0; i < session.provisional.size(); ++i)
        shape.append(QStringLiteral("T %1 page %2")
                         .arg(QString::fromUtf8(session.provisional.at(i)))
                         .arg(session.provisionalPages.value(i, -1)));
    for (const Session::Page &page : session.pages) {
        shape.append(QStringLiteral("%1 <%2> %3 %4%5%6")
                         .arg(page.parent)
                         .arg(page.text, page.address)
                         .arg(page.state == Session::Page::State::Closed   ? QStringLiteral("fermée")
                              : page.state == Session::Page::State::Parked ? QStringLiteral("en réserve")
                                                                           : QStringLiteral("ouverte"))
                         .arg(page.hidden ? QStringLiteral(" cachée") : QString())
                         .arg(QString()));
    }
    shape.append(QStringLiteral("limite %1, intercepter %2").arg(session.loadLimit).arg(session.intercepter));
    return shape;
}

} // namespace

// A session that ended badly comes back, when the user wants it: both lists,
// the tree with its closed pages and hidden tabs, the pages queued again in
// order under the limit; its permanent list is saved at the next normal end.
void TstWindow::sessionComesBackAfterABadEnd()
{
    QTemporaryDir journals;
    QStringList asked;
    const auto yes = [&](const QString &question) {
        asked.append(question);
        return true;
    };
    Session before;
    QString orphan;
    {
        Fixture f(QByteArray("http://a/\r\n"), QRect(0, 30, 1200, 700), journals.path(), yes);
        f.window->startSession();
        QVERIFY(f.window->journal());
        QVERIFY(asked.isEmpty());
        PageEngine &engine = f.window->engine();
        f.window->lbPermanenteList().append("http://ajout/");
        f.window->lbProvisoireList().append("http://provisoire/");
        f.setLimit(3);
        const QList<const TPage *> pages = f.openPages({"http://a/", "http://b/", "http://c/"});
        f.browserOf(pages.at(0))->complete(QStringLiteral("Page A"));
        f.browserOf(pages.at(1))->complete(QStringLiteral("Page B"));
        // Links clicked with interception off load as pages under their page;
        // with it on, one waits in the provisional list.
        auto *intercept = f.child<QCheckBox>("cbIntercepter");
        intercept->setChecked(false);
        QVERIFY(!f.browserOf(pages.at(0))->click(QStringLiteral("http://a/suite")));
        const TPage *suite = PageOf(engine.PageControl().at(engine.PageControl().count() - 1));
        // Started on the next pass, once the click has returned.
        QVERIFY(waitFor([&] { return !f.browserOf(suite)->navigations.isEmpty(); }));
        f.browserOf(suite)->complete(QStringLiteral("Suite"));
        QVERIFY(!f.browserOf(suite)->click(QStringLiteral("http://a/suite/fin")));
        intercept->setChecked(true);
        QVERIFY(!f.browserOf(pages.at(0))->click(QStringLiteral("http://a/lien")));
        engine.ShowPage(pages.at(1));
        engine.HideActiveTab();
        engine.DestroyPage(pages.at(2));
        before = f.window->captureSession();
        f.window->journal()->writeNow();
        // The program is killed: its journal stays, with no program behind it.
        orphan = journals.filePath(QStringLiteral("session-0-0.json"));
        QVERIFY(QFile::copy(f.window->journal()->path(), orphan));
    }
    QCOMPARE(QDir(journals.path()).entryList({QStringLiteral("session-*.json")}, QDir::Files),
             QStringList{"session-0-0.json"});

    Fixture g(QByteArray("http://a/\r\n"), QRect(0, 30, 1200, 700), journals.path(), yes);
    g.window->startSession();
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().contains(QStringLiteral("5 pages, 4 entrées dans les listes")), qPrintable(asked.first()));
    QVERIFY(asked.first().startsWith(QStringLiteral("Le programme ne s'est pas fermé normalement.")));
    Session after = g.window->captureSession();
    QCOMPARE(shapeOf(after), shapeOf(before));
    // The pages that were open wait in line again, in order, under the limit.
    QCOMPARE(g.counters(), (QStringList{"3", "1", "0"}));
    const TabList &tabs = g.window->engine().PageControl();
    QStringList order;
    for (int i = 2; i < tabs.count(); ++i)
        order.append(QString::fromUtf8(PageOf(tabs.at(i))->URL));
    QCOMPARE(order, (QStringList{"http://a/", "http://a/suite", "http://a/suite/fin", "http://a/lien", "http://b/"}));
    // The link waiting in the provisional list waits there still, carried by its entry.
    QCOMPARE(PageOf(g.window->lbProvisoireList().at(1)), PageOf(tabs.at(5)));
    QVERIFY(g.browserOf(PageOf(tabs.at(5)))->navigations.isEmpty());
    for (int i = 2; i < 5; ++i)
        g.browserOf(PageOf(tabs.at(i)))->complete(QStringLiteral("Page %1").arg(i));
    const TPage *b = PageOf(tabs.at(6));
    QCOMPARE(g.browserOf(b)->navigations, QStringList{"http://b/"});
    g.browserOf(b)->complete(QStringLiteral("Page B"));
    QVERIFY(!b->Sheet->tabVisible);
    QVERIFY(PageOf(tabs.at(2))->Sheet->tabVisible);
    // Brought back, the orphan is gone: this session's journal holds it now.
    QVERIFY(!QFile::exists(orphan));
    QCOMPARE(SessionJournal::orphans(journals.path()), QStringList());
    g.closeWindow();
    QCOMPARE(g.linksContent(), QByteArray("http://a/\r\nhttp://ajout/\r\n"));
    QCOMPARE(QDir(journals.path()).entryList({QStringLiteral("session-*.json")}, QDir::Files), QStringList());
}

void TstWindow::sessionNotWantedOrUnreadable_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("error");
    Session session;
    session.provisional = {"http://x/"};
    QTest::newRow("not wanted") << SessionCodec::encode(session) << true << "";
    QTest::newRow("cut short")
        << SessionCodec::encode(session).left(20) << false
        << "Le journal de la dernière session ne peut pas être rétabli (le fichier est incomplet "
           "ou n'est pas un journal de session) ; il est gardé sous ";
}

// Not wanted, or not readable: the journal is kept under another name, never
// offered again, and the program starts as it always does.
void TstWindow::sessionNotWantedOrUnreadable()
{
    QFETCH(QByteArray, journal);
    QFETCH(bool, asked);
    QFETCH(QString, error);
    QTemporaryDir journals;
    QFile file(journals.filePath(QStringLiteral("session-1-1.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(journal);
    file.close();
    int questions = 0;
    Fixture f(QByteArray("http://a/\r\n"), QRect(0, 30, 1200, 700), journals.path(), [&](const QString &) {
        ++questions;
        return false;
    });
    f.window->startSession();
    QCOMPARE(questions, asked ? 1 : 0);
    if (error.isEmpty())
        QVERIFY(f.errors.errors.isEmpty());
    else
        QVERIFY2(f.errors.errors.size() == 1 && f.errors.errors.first().startsWith(error),
                 qPrintable(f.errors.errors.join('|')));
    QCOMPARE(f.window->lbProvisoireList().count(), 0);
    QCOMPARE(f.window->lbPermanenteList().count(), 1);
    const QStringList kept =
        QDir(journals.path()).entryList({QStringLiteral("session-1-1.json.mis-de-cote-*")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(SessionJournal::orphans(journals.path()), QStringList());
}

void TstWindow::loginDialog_data()
{
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("asks");
    QTest::newRow("site") << false << false << "Le site exemple.fr:8080 demande une identification.";
    QTest::newRow("proxy, refused before") << true << true << "Le proxy exemple.fr:8080 demande une identification.";
}

// The login dialog names the site and its realm as plain text, hides the
// password, and gives back what was typed only when accepted.
void TstWindow::loginDialog()
{
    QFETCH(bool, proxy);
    QFETCH(bool, refused);
    QFETCH(QString, asks);
    LoginDialog dialog(LoginRequest{QStringLiteral("exemple.fr:8080"), QStringLiteral("<b>Zone</b>"), proxy, refused});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Identification"));
    auto *site = dialog.findChild<QLabel *>(QStringLiteral("lSite"));
    QCOMPARE(site->text(), asks);
    auto *realm = dialog.findChild<QLabel *>(QStringLiteral("lRealm"));
    QCOMPARE(realm->text(), QStringLiteral("Domaine : « <b>Zone</b> »"));
    QCOMPARE(realm->textFormat(), Qt::PlainText);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lRefused")) != nullptr, refused);
    QCOMPARE(dialog.passwordField()->echoMode(), QLineEdit::Password);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.userField(), QStringLiteral("anne"));
    QTest::keyClicks(dialog.passwordField(), QStringLiteral("s3cret"));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.login().user, QStringLiteral("anne"));
    QCOMPARE(dialog.login().password, QStringLiteral("s3cret"));
}

void TstWindow::treeLegendAndNodeColours()
{
    Fixture f;
    struct Expect
    {
        const char *text;
        QRgb colour;
    };
    const Expect legend[] = {
        {"Légende :", 0x000000},
        {"Page en attente de chargement", 0x0000FF},
        {"Page en cours de chargement", 0xFF0000},
        {"Page chargée", 0x000000},
        {"Page fermée", 0xC0C0C0},
        {"Page en échec", 0x990099},
    };
    const QList<QLabel *> labels = f.child<QWidget>("Shape1")->findChildren<QLabel *>();
    QCOMPARE(labels.size(), qsizetype(std::size(legend)));
    for (size_t i = 0; i < std::size(legend); ++i) {
        QCOMPARE(labels[i]->text(), QString::fromUtf8(legend[i].text));
        QCOMPARE(labels[i]->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, legend[i].colour);
        QCOMPARE(labels[i]->palette().color(QPalette::Window), QColor(Qt::white));
    }

    PageEngine &engine = f.window->engine();
    engine.NewPage(nullptr, "http://a/");
    engine.NewPage(nullptr, "http://b/");
    QTreeView *tree = f.showTree();
    QVERIFY(tree);
    tree->setCurrentIndex(tree->model()->index(1, 0));
    const QImage image = tree->viewport()->grab().toImage();
    const auto background = [&](int row) {
        const QRect rect = tree->visualRect(tree->model()->index(row, 0));
        return QColor(image.pixel(tree->viewport()->width() * 3 / 4, rect.center().y()));
    };
    // The style lays a faint tint of its own over the selected row.
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) <= 0x20 && std::abs(a.green() - b.green()) <= 0x20
               && std::abs(a.blue() - b.blue()) <= 0x20;
    };
    QCOMPARE(background(0), QColor(Qt::white));
    QVERIFY2(near(background(1), QColor(0x00, 0xFF, 0xFF)), qPrintable(background(1).name()));
    // Each title in its page's colour, on the selected row too.
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = tree->model()->index(row, 0);
        const QRect rect = tree->visualRect(index);
        int inColour = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x)
                inColour += near(QColor(image.pixel(x, y)), nodeTextColour(index));
        }
        QVERIFY2(inColour > 10, qPrintable(QString::number(row)));
    }
}

// A real right-click on "Ferme page" opens the menu of what the button does;
// the choice changes the button.
void TstWindow::multiFunctionMenuOnRightClick()
{
    Fixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto *button = f.child<QPushButton>("bFermePage_Page_suivante");
    auto *menu = f.child<QMenu>("Popup");
    // Through the window system's window, as the mouse does: that is where a
    // right button becomes a context menu request.
    QTest::mouseClick(f.window->windowHandle(), Qt::RightButton, {},
                      button->mapTo(f.window.get(), button->rect().center()));
    QVERIFY(waitFor([&] { return menu->isVisible(); }));
    QStringList items;
    for (const QAction *action : menu->actions())
        items.append(action->text());
    QCOMPARE(items, (QStringList{"Fermer", "Précédente", "Suivante"}));
    menu->actions().at(2)->trigger();
    menu->hide();
    QCOMPARE(button->text(), QStringLiteral("Suivante"));
}

void TstWindow::dropsOnAnyPart_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("the window itself") << "";
    QTest::newRow("the URL field") << "eURL";
    QTest::newRow("the permanent list") << "lbPermanente";
    QTest::newRow("the provisional list") << "lbProvisoire";
    QTest::newRow("the tab row") << "PageTabBar";
    QTest::newRow("the tree") << "tvArbre";
}

// Links and files dropped on any part of the window are added to the
// provisional list, as a drop on the window is; the URL field takes nothing.
// The drag goes to the window system's window, which gives it to the widget
// under the cursor, as a real drag does.
void TstWindow::dropsOnAnyPart()
{
    QFETCH(QString, target);
    Fixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    if (target == QLatin1String("tvArbre"))
        f.window->engine().ActivateTab(f.window->engine().tsArbre());
    QWidget *under = target.isEmpty() ? f.window.get() : f.window->findChild<QWidget *>(target);
    QVERIFY(under);
    QVERIFY(waitFor([&] { return under->isVisible(); }));
    if (auto *view = qobject_cast<QAbstractScrollArea *>(under))
        under = view->viewport();
    const QPointF at = under->mapTo(f.window.get(), under->rect().center());
    QMimeData data;
    data.setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a file.html")), QUrl(QStringLiteral("https://example.org/x"))});
    data.setText(QStringLiteral("https://example.org/x"));
    QWindow *window = f.window->windowHandle();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QCOMPARE(f.texts(f.window->lbProvisoireList()), (QList<QByteArray>{"/tmp/a file.html", "https://example.org/x"}));
    QCOMPARE(f.child<QLineEdit>("eURL")->text(), QString());
}

void TstWindow::editOkCancelEscClose()
{
    Fixture f;
    EntryList &provisional = f.window->lbProvisoireList();
    const TPage *page = f.window->engine().NewPage(nullptr, "http://page/");
    provisional.append("zero");
    provisional.append("http://page/", page);

    // OK changes the text only: the entry keeps its page, the list its selection.
    QVERIFY(f.edit(1, [&](QDialog &) {
        auto *eURL = f.inEditor<QLineEdit>("eURL");
        QCOMPARE(eURL->text(), QStringLiteral("http://page/"));
        eURL->setText(QStringLiteral("http://renamed/"));
        f.inEditor<SpinEdit>("speFrom")->setText(QStringLiteral("3"));
        f.inEditor<SpinEdit>("speTo")->setText(QStringLiteral("9"));
        f.editor->move(100, 120);
        QTest::keyClick(eURL, Qt::Key_Return);
    }));
    QCOMPARE(provisional.at(1).text, QByteArray("http://renamed/"));
    QCOMPARE(PageOf(provisional.at(1)), page);
    QCOMPARE(page->URL, QByteArray("http://page/"));
    QCOMPARE(TfVimbrel::selectedIndex(f.provisionalView()), 1);
    QVERIFY(!f.editor->EditedList);

    // Cancel, Esc and the close button change nothing; values and place are kept.
    const std::function<void(QDialog &)> closers[] = {
        [&](QDialog &) { QTest::mouseClick(f.inEditor<QPushButton>("bCancel"), Qt::LeftButton); },
        [&](QDialog &dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [&](QDialog &dialog) { dialog.close(); },
        [&](QDialog &) {
            // Enter on the focused cancel button presses it, not OK.
            auto *cancel = f.inEditor<QPushButton>("bCancel");
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Return);
        },
    };
    for (const auto &close : closers) {
        QVERIFY(f.edit(0, [&](QDialog &dialog) {
            QCOMPARE(f.inEditor<SpinEdit>("speFrom")->value(), 3);
            QCOMPARE(f.inEditor<SpinEdit>("speTo")->value(), 9);
            QCOMPARE(dialog.pos(), QPoint(100, 120));
            f.inEditor<QLineEdit>("eURL")->setText(QStringLiteral("changed"));
            close(dialog);
            QVERIFY(!dialog.isVisible());
        }));
        QCOMPARE(provisional.at(0).text, QByteArray("zero"));
    }
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWindow::editWithoutSelectionReports()
{
    Fixture f;
    f.window->lbProvisoireList().append("only");
    QVERIFY(!f.edit(-1, [](QDialog &) {}));
    QCOMPARE(f.errors.errors, QStringList{QStringLiteral("Index de liste hors limites (-1)")});
    QCOMPARE(f.window->lbProvisoireList().at(0).text, QByteArray("only"));
}

namespace {

// A caption as the user reads it: no mnemonic marks, blanks folded (a label may
// carry a trailing space, as "Charger " does).
QString plainCaption(QString text)
{
    static const QRegularExpression mnemonic(QStringLiteral("&(?!&)"));
    return text.remove(mnemonic).simplified();
}

QString unescapeHtml(QString text)
{
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&nbsp;"), QStringLiteral(" "))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

} // namespace

void TstWindow::helpNamesOnlyRealCaptions()
{
    QFile file(QStringLiteral(VIMBREL_HELP_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString html = utf8.decode(file.readAll());
    QVERIFY2(!utf8.hasError(), "the help document is not UTF-8");
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(QStringLiteral("<html lang=\"fr\">")));

    // What the user can see on the window and in the editor, read from the widgets.
    Fixture f;
    QSet<QString> shown;
    QSet<QString> pressable;
    auto add = [](QSet<QString> &set, const QString &text) {
        const QString caption = plainCaption(text);
        if (!caption.isEmpty())
            set.insert(caption);
    };
    for (QWidget *root : {static_cast<QWidget *>(f.window.get()), static_cast<QWidget *>(f.editor)}) {
        for (const QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
            add(shown, button->text());
            add(pressable, button->text());
        }
        for (const QAction *action : root->findChildren<QAction *>()) {
            add(shown, action->text());
            add(pressable, action->text());
        }
        for (const QLabel *label : root->findChildren<QLabel *>())
            add(shown, label->text());
        for (const QGroupBox *group : root->findChildren<QGroupBox *>())
            add(shown, group->title());
        for (const QWidget *widget : root->findChildren<QWidget *>())
            add(shown, widget->accessibleName());
    }
    const TabList &tabs = f.window->engine().PageControl();
    for (int i = 0; i < tabs.count(); ++i)
        add(shown, tabs.at(i)->caption);

    static const QRegularExpression ctl(QStringLiteral("<span\\s+class\\s*=\\s*\"ctl\"\\s*>(.*?)</span>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    QSet<QString> named;
    QStringList unknown;
    for (auto it = ctl.globalMatch(html); it.hasNext();) {
        const QString inner = it.next().captured(1);
        QVERIFY2(!inner.contains(QLatin1Char('<')), qPrintable(QStringLiteral("markup inside a caption: ") + inner));
        const QString caption = plainCaption(unescapeHtml(inner));
        named.insert(caption);
        if (!shown.contains(caption) && !unknown.contains(caption))
            unknown.append(caption);
    }
    QVERIFY2(!named.isEmpty(), "the help marks up no control caption");
    QVERIFY2(unknown.isEmpty(), qPrintable(QStringLiteral("the help names captions no control shows: ")
                                           + unknown.join(QStringLiteral(" | "))));

    // And the other way round: nothing the user can press goes unexplained.
    QStringList unexplained;
    for (const QString &caption : pressable) {
        if (!named.contains(caption))
            unexplained.append(caption);
    }
    unexplained.sort();
    QVERIFY2(unexplained.isEmpty(),
             qPrintable(QStringLiteral("the help leaves out: ") + unexplained.join(QStringLiteral(" | "))));
}

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    useFrench(application);
    TstWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
