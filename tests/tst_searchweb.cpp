// The search through the window, over the real engine: pages served on
// 127.0.0.1 are read, some let go, one closed, and found again by their words.
#include "application.h"
#include "pagesearch.h"
#include "searchpanel.h"
#include "searchquery.h"
#include "testserver.h"
#include "wait.h"
#include "webwindow.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

namespace {

struct Served
{
    const char *title;
    const char *body;
};

// Twenty pages: "commun" in each, a word in one page only, accents, a phrase
// and its words in another order, words sharing a beginning.
const Served Pages[] = {
    {"Accueil", "Bienvenue."},
    {"Programme", "Le programme de la semaine."},
    {"École de musique", "Cours de solfège."},
    {"Zoo", "Un zèbre et une girafe."},
    {"Marché", "Fruits et légumes."},
    {"Fêtes", "Le marché de Noël ouvre en décembre."},
    {"Météo", "Pluie puis soleil."},
    {"Cinéma", "Séance à vingt heures."},
    {"Histoire", "Le château fort."},
    {"Jardin", "Planter la terre de la pomme."},
    {"Cuisine", "Une purée de pomme de terre."},
    {"Sport", "Course à pied."},
    {"Épices", "Une pincée de cardamome verte."},
    {"Botanique", "La cardamine des prés."},
    {"Cardamome", "Graines aromatiques."},
    {"Voyage", "Le train de nuit."},
    {"Musique", "Un concert au château."},
    {"Livres", "Un roman policier."},
    {"Théâtre", "Une pièce en trois actes."},
    {"Fin", "La dernière page."},
};
constexpr int PageCount = int(std::size(Pages));

} // namespace

class TstSearchWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pagesReadAreFoundThroughTheWindow_data();
    void pagesReadAreFoundThroughTheWindow();
    void anEmptiedFieldShowsNoLateAnswer();
    void aPageFoundIsShownWithItsWordMarked();
    void onlyPagesThatLoadedAreRead_data();
    void onlyPagesThatLoadedAreRead();

private:
    // Loads the twenty pages in a fresh window, lets every page but the
    // first go, and closes "Livres".
    void readPages();
    QStringList search(const QString &typed);

    std::unique_ptr<WebEngineBrowserFactory> m_browsers;
    std::unique_ptr<FactorySettings> m_settings;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<Window> m_window;
    QStringList m_asked;
};

void TstSearchWeb::initTestCase()
{
    m_browsers = std::make_unique<WebEngineBrowserFactory>();
    m_settings = std::make_unique<FactorySettings>(*m_browsers);
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    for (int i = 0; i < PageCount; ++i)
        m_server->setPage(QStringLiteral("/p%1").arg(i), QString::fromUtf8(Pages[i].title),
                          QStringLiteral("<p>%1 commun</p>").arg(QString::fromUtf8(Pages[i].body)));
    m_window = std::make_unique<Window>(*m_browsers, [this](const QString &question) {
        m_asked.append(question);
        return true;
    });
    readPages();
}

void TstSearchWeb::cleanupTestCase()
{
    m_window.reset();
    m_settings.reset();
    m_browsers.reset();
}

void TstSearchWeb::readPages()
{
    Window &w = *m_window;
    QList<QUrl> urls;
    for (int i = 0; i < PageCount; ++i)
        urls.append(m_server->url(QStringLiteral("/p%1").arg(i)));
    w.window->resize(900, 700);
    w.setLimit(QStringLiteral("5"));
    QSignalSpy read(&w.engine(), &PageEngine::pageRead);
    w.open(urls);
    QVERIFY(w.waitAllDone(60000));
    QCOMPARE(w.loadedCount(), PageCount);
    // Each page's text is read once it completed.
    QVERIFY(waitFor([&] { return read.size() == PageCount; }, 10000));
    showPage(w, w.pageAt(2));
    // Every other page is let go from memory.
    m_browsers->setLivePageBudget(0);
    QVERIFY(waitFor(
        [&] {
            for (int i = 1; i < PageCount; ++i) {
                if (!webBrowserOf(w.pageAt(2 + i))->discarded())
                    return false;
            }
            return true;
        },
        20000));
    // "Livres" is closed as Delete closes it: its tab goes, its node stays.
    w.engine().DestroyPage(w.pageAt(2 + 17));
}

// What the result list shows for typed, once it answers that.
QStringList TstSearchWeb::search(const QString &typed)
{
    Window &w = *m_window;
    auto *panel = w.child<SearchPanel>("pRecherche");
    auto *field = w.child<QLineEdit>("eRecherche");
    auto *list = w.child<QListView>("lvResultats");
    if (!panel || !field || !list)
        return {QStringLiteral("no search field")};
    QSignalSpy shown(panel, &SearchPanel::shown);
    field->clear();
    // Key by key, as typed (keyClicks takes ASCII only). The answers come
    // once the event loop runs again: only the last one is shown; a text
    // with nothing to look for is answered at once.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    if (!SearchQuery::parse(typed).match.isEmpty()) {
        shown.clear();
        if (!waitFor([&] { return !shown.isEmpty(); }, 10000))
            return {QStringLiteral("no answer")};
    }
    QStringList titles;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        titles.append(list->model()->index(row, 0).data().toString());
    return titles;
}

void TstSearchWeb::pagesReadAreFoundThroughTheWindow_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");
    // How many pages found first come in this order; the others are equal in
    // rank and may come in any.
    QTest::addColumn<int>("ranked");
    QTest::newRow("one page only") << "zèbre" << QStringList{"Zoo"} << 1;
    QTest::newRow("accent left out") << "ecole" << QStringList{"École de musique"} << 1;
    QTest::newRow("diaeresis left out") << "noel" << QStringList{"Fêtes"} << 1;
    QTest::newRow("phrase") << "\"pomme de terre\"" << QStringList{"Cuisine"} << 1;
    QTest::newRow("words in any order") << "pomme terre" << QStringList{"Jardin", "Cuisine"} << 0;
    QTest::newRow("title before text") << "cardamome" << QStringList{"Cardamome", "Épices"} << 2;
    QTest::newRow("prefix") << "cardam*" << QStringList{"Cardamome", "Épices", "Botanique"} << 1;
    QTest::newRow("closed page") << "policier" << QStringList{"Livres"} << 1;
    QTest::newRow("page in view") << "solfege" << QStringList{"École de musique"} << 1;
    QTest::newRow("two pages") << "chateau" << QStringList{"Histoire", "Musique"} << 0;
    QTest::newRow("nowhere") << "ornithorynque" << QStringList{} << 0;
    QTest::newRow("hostile") << "\"(AND NEAR -*" << QStringList{} << 0;
}

void TstSearchWeb::pagesReadAreFoundThroughTheWindow()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    QFETCH(int, ranked);
    QStringList got = search(typed);
    QCOMPARE(got.mid(0, ranked), found.mid(0, ranked));
    QStringList rest = got.mid(ranked);
    QStringList restFound = found.mid(ranked);
    rest.sort();
    restFound.sort();
    QCOMPARE(rest, restFound);
    // A word in every page finds every page, the closed one too.
    QCOMPARE(search(QStringLiteral("commun")).size(), PageCount);
}

// The snippets of pages past the first rows follow the answer; the field
// emptied before the answer came: the answer is not shown.
void TstSearchWeb::anEmptiedFieldShowsNoLateAnswer()
{
    Window &w = *m_window;
    auto *field = w.child<QLineEdit>("eRecherche");
    auto *list = w.child<QListView>("lvResultats");
    // Every page found gets its words, those past the first rows a little later.
    QCOMPARE(search(QStringLiteral("commun")).size(), PageCount);
    QVERIFY(waitFor([&] {
        for (int row = 0; row < PageCount; ++row) {
            if (!list->model()
                     ->index(row, 0)
                     .data(SearchResultsModel::SnippetRole)
                     .toString()
                     .contains(QStringLiteral("commun")))
                return false;
        }
        return true;
    }));
    QCOMPARE(search(QStringLiteral("zebre")), QStringList{"Zoo"});
    QSignalSpy answered(&w.window->pageSearch(), &PageSearch::found);
    field->setText(QStringLiteral("commun"));
    field->clear();
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.first().at(1).value<QList<PageHit>>().size(), PageCount);
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(list->isHidden());
}

// A page found that was let go comes back from its copy, not from its site,
// with its first word found marked; F3 goes on to the next; a closed page is
// offered to be opened again.
void TstSearchWeb::aPageFoundIsShownWithItsWordMarked()
{
    Window &w = *m_window;
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QCOMPARE(search(QStringLiteral("zebre")), QStringList{"Zoo"});
    const TPage *history = w.pageAt(2 + 8);
    QVERIFY(webBrowserOf(history)->discarded());
    const int requests = int(m_server->requests().size());
    QSignalSpy found(&w.engine(), &PageEngine::textFound);
    // Enter in the field shows the first page found, for what is typed even
    // when pressed before its answer came (the list still shows the last one).
    auto *field = w.child<QLineEdit>("eRecherche");
    field->setText(QStringLiteral("chateau"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(waitFor([&] { return w.engine().activePage() == history; }));
    QVERIFY(waitFor([&] { return !found.isEmpty(); }, 10000));
    QCOMPARE(found.first().at(0).value<const TPage *>(), history);
    QCOMPARE(found.first().at(1).toInt(), 1);
    QCOMPARE(found.first().at(2).toInt(), 1);
    QCOMPARE(int(m_server->requests().size()), requests);
    QVERIFY(webBrowserOf(history)->showsSnapshot());

    // A page with its word three times: F3 to the second, Shift+F3 back to the first.
    m_server->setPage(QStringLiteral("/twice"), QStringLiteral("Deux fois"),
                      QStringLiteral("<p>hibou</p><p>et encore hibou</p><p>et hibou</p>"));
    QSignalSpy read(&w.engine(), &PageEngine::pageRead);
    w.engine().OpenPage(stringToText(m_server->url(QStringLiteral("/twice")).toString()));
    QVERIFY(waitFor([&] { return !read.isEmpty(); }, 10000));
    QCOMPARE(search(QStringLiteral("hibou")), QStringList{"Deux fois"});
    found.clear();
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(waitFor([&] { return !found.isEmpty(); }, 10000));
    QCOMPARE(found.last().at(1).toInt(), 3);
    QCOMPARE(found.last().at(2).toInt(), 1);
    QTest::keyClick(w.window.get(), Qt::Key_F3);
    QVERIFY(waitFor([&] { return found.size() == 2; }, 10000));
    QCOMPARE(found.last().at(2).toInt(), 2);
    QTest::keyClick(w.window.get(), Qt::Key_F3, Qt::ShiftModifier);
    QVERIFY(waitFor([&] { return found.size() == 3; }, 10000));
    QCOMPARE(found.last().at(2).toInt(), 1);

    // Ctrl+Shift+F goes back to the field, on the tree's tab.
    QTest::keyClick(w.window.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.engine().PageControl().active(), w.engine().tsArbre());
    QVERIFY(waitFor([&] { return field->hasFocus(); }));
    QCOMPARE(field->selectedText(), QStringLiteral("hibou"));

    // Each page found reads as title, address and words to a screen reader.
    auto *list = w.child<QListView>("lvResultats");
    QAccessibleInterface *listAccess = QAccessible::queryAccessibleInterface(list);
    QVERIFY(listAccess);
    QCOMPARE(listAccess->text(QAccessible::Name), QStringLiteral("Pages trouvées"));
    QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name),
             QStringLiteral("Rechercher dans les pages"));
    QString rowText;
    for (int i = 0; i < listAccess->childCount(); ++i)
        rowText += listAccess->child(i)->text(QAccessible::Name);
    QVERIFY2(rowText.contains(QStringLiteral("Deux fois")) && rowText.contains(QStringLiteral("/twice"))
                 && rowText.contains(QStringLiteral("hibou")),
             qPrintable(rowText));

    // A closed page: the user is asked, and it opens again from its address.
    QCOMPARE(search(QStringLiteral("policier")), QStringList{"Livres"});
    const int tabs = w.tabs().count();
    QSignalSpy reread(&w.engine(), &PageEngine::pageRead);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(m_asked.first().contains(QStringLiteral("Livres")));
    QCOMPARE(w.tabs().count(), tabs + 1);
    QVERIFY(w.waitAllDone());
    QCOMPARE(m_server->requestCount(QStringLiteral("/p17")), 2);
    // Read again as a page of its own: found twice, the closed one and the new one.
    QVERIFY(waitFor([&] { return !reread.isEmpty(); }));
    QCOMPARE(search(QStringLiteral("policier")), (QStringList{"Livres", "Livres"}));
    QVERIFY(w.errors.errors.isEmpty());
}

void TstSearchWeb::onlyPagesThatLoadedAreRead_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("read");
    QTest::newRow("page") << 200 << QByteArray("text/html; charset=utf-8") << true;
    QTest::newRow("text") << 200 << QByteArray("text/plain; charset=utf-8") << true;
    QTest::newRow("not found") << 404 << QByteArray("text/html; charset=utf-8") << false;
    QTest::newRow("site error") << 500 << QByteArray("text/html; charset=utf-8") << false;
    QTest::newRow("attachment") << 200 << QByteArray("application/octet-stream") << false;
}

// A failure's page and a download are not what the user read: not indexed.
void TstSearchWeb::onlyPagesThatLoadedAreRead()
{
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(bool, read);
    Window &w = *m_window;
    TestRoute route;
    route.status = status;
    route.contentType = type;
    // A word of its own: the pages of the rows before stay found, closed.
    const QString word = QStringLiteral("sortie") + QString::fromLatin1(QTest::currentDataTag()).remove(' ');
    route.body = "<html><head><title>Sortie</title></head><body>" + word.toUtf8() + "</body></html>";
    const QString path = QStringLiteral("/") + word;
    m_server->setRoute(path, route);
    QSignalSpy texts(&w.engine(), &PageEngine::pageRead);
    const TPage *page = w.engine().OpenPage(stringToText(m_server->url(path).toString()));
    QVERIFY(w.waitAllDone());
    // The text is asked for at completion; a script asked after it is answered after it.
    if (WebEngineBrowser *browser = webBrowserOf(page); browser && !read)
        evaluate(browser, QStringLiteral("1"));
    const auto readHere = [&] {
        return std::count_if(texts.begin(), texts.end(), [&](const QList<QVariant> &text) {
            return text.at(0).value<const TreeNode *>() == page->Node;
        });
    };
    QVERIFY(waitFor([&] { return readHere() == (read ? 1 : 0); }));
    QCOMPARE(readHere(), read ? 1 : 0);
    QCOMPARE(search(word).size(), read ? 1 : 0);
    w.engine().DestroyPage(page);
}

int main(int argc, char **argv)
{
    WebApplication application(argc, argv);
    TstSearchWeb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_searchweb.moc"
