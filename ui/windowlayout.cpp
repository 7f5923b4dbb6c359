/*
 * Creates the main window's controls and lays them out: the tabbed page area on the left, the
 * narrow command panel on the right, and the contents of the lists tab and the tree tab. The
 * constructor calls buildLayout once the engine, the session and the search exist, since the
 * controls are built on their models. The connect functions run after it, because they use the
 * pointers filled in here. No signal is wired in this code; it sets only what the wiring relies
 * on, such as context menu policies. Widgets belong to their Qt parents, while the models they
 * show belong to the window or the engine.
 */
#include "ufVimbrel.h"

#include "searchpanel.h"
#include "treemenu.h"

#include "pagecontrol.h"
#include "spinedit.h"
#include "treeview.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The parent owns the button, but the caller still has to add it to a layout, and its click does
// nothing until one of the connect functions wires it.
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &hint = {})
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        button->setToolTip(hint);
    // Enter presses a button that has the focus, as Space does.
    button->setAutoDefault(true);
    return button;
}

QLabel *makeLabel(QWidget *parent, const QString &caption, const char *name = nullptr)
{
    auto *label = new QLabel(caption, parent);
    // Labels with a fixed text stay unnamed; a name is given to the counters, which are kept in
    // members and rewritten later.
    if (name)
        label->setObjectName(QLatin1String(name));
    return label;
}

QFrame *makeStrip(QWidget *parent, const char *name)
{
    auto *strip = new QFrame(parent);
    strip->setObjectName(QLatin1String(name));
    strip->setFrameShape(QFrame::NoFrame);
    // The strip's layout has to stay a QHBoxLayout: buildListsTab casts it back to that type to
    // add a stretch.
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    return strip;
}

} // namespace

void TfVimbrel::buildLayout()
{
    // The width lasts beyond start-up, the height does not: placeWindow keeps the 640 and replaces
    // the 440 with the work area's height.
    resize(640, 440);
    // The design font where the system has it; the platform's own otherwise.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPointSize(8);
        // Set before the panels are built, because buildRightPanel measures its texts in the font
        // in force at that moment.
        setFont(font);
    }

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The callback supplies a page's view when the control asks for a sheet's widget; pageWidget
    // returns null for a sheet without a page or browser. It captures the window, and reads pages
    // through the engine, so the control must go before the engine does, as tearDown sees to.
    PageControl = new PageControlWidget(
        m_engine->PageControl(), [this](TabSheet *sheet, QWidget *container) { return pageWidget(sheet, container); },
        this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The window may be kept as a narrow strip beside others (see "|<<<" and
    // ">>>|"): the page area may shrink to a sliver, its controls then cut off,
    // while the right-hand panel stays whole.
    PageControl->setMinimumWidth(MinPageAreaWidth);
    // The stretch gives the page area whatever width the fixed right-hand panel leaves.
    layout->addWidget(PageControl, 1);

    buildRightPanel();
    layout->addWidget(pDroit);
    buildListsTab();
    buildTreeTab();
    // The lists and the tree are handed over ready made, unlike the pages' views. This has to
    // follow the two build calls above, which fill these pointers.
    PageControl->setSheetWidget(m_engine->tsListes(), tsListesWidget);
    PageControl->setSheetWidget(m_engine->tsArbre(), tsArbreWidget);
}

void TfVimbrel::buildRightPanel()
{
    pDroit = new QFrame(this);
    pDroit->setObjectName(QStringLiteral("pDroit"));
    pDroit->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pDroit->setLineWidth(1);
    // A first width; the end of this method sets the final one, once the texts can be measured.
    pDroit->setFixedWidth(83);
    auto *column = new QVBoxLayout(pDroit);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);

    // The counters start with words in place of numbers. showCounters replaces them, but the
    // panel's width is measured below while the words are still there.
    lAttente = makeLabel(pDroit, QStringLiteral("en attente"), "lAttente");
    lAttente->setToolTip(QStringLiteral("Pages en attente de chargement"));
    lCount = makeLabel(pDroit, QStringLiteral("en cours"), "lCount");
    lCount->setToolTip(QStringLiteral("Pages en cours de chargement"));
    lChargees = makeLabel(pDroit, QStringLiteral("chargées"), "lChargees");
    lChargees->setToolTip(QStringLiteral("Pages chargées"));
    // Empty from the start, as showCounters leaves it whenever no page has failed.
    lEchecs = makeLabel(pDroit, QString(), "lEchecs");
    lEchecs->setToolTip(QStringLiteral("Pages dont le chargement a échoué"));
    QPalette failures = lEchecs->palette();
    // The same colour as failed pages have in the tree and its legend.
    failures.setColor(QPalette::WindowText, failureColour());
    lEchecs->setPalette(failures);
    for (QLabel *label : {lAttente, lCount, lChargees, lEchecs}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(label);
    }

    // The texts around the spin field read as one sentence down the column: "Charger", "au
    // maximum", 5, "pages à la fois". Moving one of them breaks the sentence.
    column->addWidget(makeLabel(pDroit, QStringLiteral("Charger ")));
    column->addWidget(makeLabel(pDroit, QStringLiteral("au maximum")));
    speAttente = new SpinEdit(pDroit);
    speAttente->setObjectName(QStringLiteral("speAttente"));
    speAttente->setAccessibleName(QStringLiteral("pages à la fois"));
    // The engine reads this field through loadLimit, so 5 is the limit until the user changes it
    // or the session keeper sets another.
    speAttente->setValue(5);
    column->addWidget(speAttente);
    column->addWidget(makeLabel(pDroit, QStringLiteral("pages à la fois")));

    cbIntercepter = new QCheckBox(QStringLiteral("Intercepter"), pDroit);
    cbIntercepter->setObjectName(QStringLiteral("cbIntercepter"));
    cbIntercepter->setChecked(true);
    column->addWidget(cbIntercepter);
    // Ends the check box's own text, "Intercepter", on a second line, which keeps the panel
    // narrow.
    column->addWidget(makeLabel(pDroit, QStringLiteral("les clics")));

    // Puts two buttons side by side. The column takes over the row when it is added, and the order
    // of the calls below is the order down the panel.
    auto pair = [&](QPushButton *left, QPushButton *right) {
        auto *row = new QHBoxLayout;
        row->setSpacing(1);
        row->addWidget(left);
        row->addWidget(right);
        column->addLayout(row);
    };
    bGauche =
        makeButton(pDroit, "bGauche", QStringLiteral("|<<<"), QStringLiteral("Coller la fenêtre sur le bord gauche"));
    bDroit =
        makeButton(pDroit, "bDroit", QStringLiteral(">>>|"), QStringLiteral("Coller la fenêtre sur le bord droit"));
    pair(bGauche, bDroit);
    bListes = makeButton(pDroit, "bListes", QStringLiteral("Listes"), QStringLiteral("Aller à la page Listes"));
    bArbre = makeButton(pDroit, "bArbre", QStringLiteral("Arbre"), QStringLiteral("Aller à la page Arbre"));
    pair(bListes, bArbre);
    bPremierePage =
        makeButton(pDroit, "bPremierePage", QStringLiteral("|<<"), QStringLiteral("Aller à la première page"));
    bDernierePage =
        makeButton(pDroit, "bDernierePage", QStringLiteral(">>|"), QStringLiteral("Aller à la dernière page"));
    pair(bPremierePage, bDernierePage);
    bPrecedenteOnglet =
        makeButton(pDroit, "bPrecedenteOnglet", QStringLiteral("<"), QStringLiteral("Onglet précédent"));
    bSuivanteOnglet = makeButton(pDroit, "bSuivanteOnglet", QStringLiteral(">"), QStringLiteral("Onglet suivant"));
    pair(bPrecedenteOnglet, bSuivanteOnglet);

    auto *three = new QHBoxLayout;
    three->setSpacing(1);
    // These three act on the browsing within a page, unlike "<" and ">" above, which move from tab
    // to tab.
    bPrevious =
        makeButton(pDroit, "bPrevious", QStringLiteral("<-"), QStringLiteral("Page précédente dans la navigation"));
    bRefresh = makeButton(pDroit, "bRefresh", QStringLiteral("O"), QStringLiteral("Rafraichir la page courante"));
    bNext = makeButton(pDroit, "bNext", QStringLiteral("->"), QStringLiteral("Page suivante dans la navigation"));
    three->addWidget(bPrevious);
    three->addWidget(bRefresh);
    three->addWidget(bNext);
    column->addLayout(three);

    bPaste = makeButton(pDroit, "bPaste", QStringLiteral("Coller"));
    bAide = makeButton(pDroit, "bAide", QStringLiteral("Aide"));
    column->addWidget(bPaste);
    column->addWidget(bAide);

    // Built without a caption: FormCreate calls UpdateMultiButtonCaption later, when the menu
    // actions made below exist.
    bFermePage_Page_suivante =
        makeButton(pDroit, "bFermePage_Page_suivante", QString(),
                   QStringLiteral("Cliquez avec le bouton droit pour changer la fonction de ce bouton"));
    // A push button keeps its own height by default. The expanding policy, with the stretch of 1,
    // lets this one fill the rest of the panel.
    bFermePage_Page_suivante->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(bFermePage_Page_suivante, 1);
    // 83 pixels in the design font; wider when the system's font needs it for
    // the panel's texts (the buttons and the spin field shrink to fit).
    int textWidth = 0;
    // Only the panel's direct children are looked at, which leaves out the widgets inside the spin
    // field. The button rows are layouts, not widgets, so they hide no label from the search.
    for (QWidget *child : pDroit->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel *>(child) || qobject_cast<QCheckBox *>(child))
            textWidth = std::max(textWidth, child->sizeHint().width());
    }
    const QMargins margins = column->contentsMargins();
    // The margins add 3 + 3 and the frame 1 on each side, 8 in all. A widest text of 60 gives 68,
    // so the panel keeps 83; one of 90 widens it to 98.
    pDroit->setFixedWidth(std::max(83, textWidth + margins.left() + margins.right() + 2 * pDroit->frameWidth()));

    // The menu belongs to the button and goes with it.
    Popup = new QMenu(bFermePage_Page_suivante);
    Popup->setObjectName(QStringLiteral("Popup"));
    auto *group = new QActionGroup(Popup);
    // Checking one action unchecks the other two, so the button has a single function at a time.
    group->setExclusive(true);
    miFermer = Popup->addAction(QStringLiteral("Fermer"));
    miPrecedente = Popup->addAction(QStringLiteral("Précédente"));
    miSuivante = Popup->addAction(QStringLiteral("Suivante"));
    miFermer->setObjectName(QStringLiteral("miFermer"));
    miPrecedente->setObjectName(QStringLiteral("miPrecedente"));
    miSuivante->setObjectName(QStringLiteral("miSuivante"));
    for (QAction *action : {miFermer, miPrecedente, miSuivante}) {
        action->setCheckable(true);
        group->addAction(action);
    }
    // One action has to be checked from the start, because the exclusive group does not choose one
    // by itself.
    miFermer->setChecked(true);
    // Without this policy the button would not emit customContextMenuRequested, the signal on
    // which connectRightPanel opens the menu.
    bFermePage_Page_suivante->setContextMenuPolicy(Qt::CustomContextMenu);
}

// The permanent list's strip stays fixed at the top. Below it a splitter shares the height between
// the permanent list and a lower part, which holds the provisional list with its own strip and the
// address field.
void TfVimbrel::buildListsTab()
{
    tsListesWidget = new QWidget(this);
    tsListesWidget->setObjectName(QStringLiteral("tsListes"));
    auto *column = new QVBoxLayout(tsListesWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QFrame *Panel3 = makeStrip(tsListesWidget, "Panel3");
    bToProvisoire = makeButton(Panel3, "bToProvisoire", QStringLiteral("vers liste provisoire"));
    bOpenPermanent = makeButton(Panel3, "bOpenPermanent", QStringLiteral("Ouvrir la liste"));
    Panel3->layout()->addWidget(makeLabel(Panel3, QStringLiteral("Liste permanente")));
    Panel3->layout()->addWidget(bToProvisoire);
    // layout() returns a plain QLayout, which has no addStretch; the cast is sound because
    // makeStrip gives its strips a QHBoxLayout. The stretch pushes the button after it to the
    // right edge.
    static_cast<QHBoxLayout *>(Panel3->layout())->addStretch(1);
    Panel3->layout()->addWidget(bOpenPermanent);

    lbPermanente = new QListView(tsListesWidget);
    lbPermanente->setObjectName(QStringLiteral("lbPermanente"));
    lbPermanente->setAccessibleName(QStringLiteral("Liste permanente"));
    // The list is a member of the window and the view does not own it. Members are destroyed
    // before QWidget deletes its children, which is why tearDown deletes the views itself.
    lbPermanente->setModel(&m_permanent);
    // One entry is measured for all of them, so a long list costs little to lay out. Entries must
    // then share one size.
    lbPermanente->setUniformItemSizes(true);
    lbPermanente->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // A splitter moves whole widgets, so the two strips and the provisional list are wrapped in
    // one, and travel together when the handle is dragged.
    auto *lower = new QWidget(tsListesWidget);
    auto *lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->setSpacing(0);

    QFrame *Panel2 = makeStrip(lower, "Panel2");
    bPermanent = makeButton(Panel2, "bPermanent", QStringLiteral("vers liste permanente"));
    bVider = makeButton(Panel2, "bVider", QStringLiteral("Vider"));
    bToClipBoard = makeButton(Panel2, "bToClipBoard", QStringLiteral("Copier la ligne"));
    bOpenProvisoire = makeButton(Panel2, "bOpenProvisoire", QStringLiteral("Ouvrir la liste"));
    Panel2->layout()->addWidget(makeLabel(Panel2, QStringLiteral("Liste provisoire")));
    Panel2->layout()->addWidget(bPermanent);
    Panel2->layout()->addWidget(bVider);
    Panel2->layout()->addWidget(bToClipBoard);
    static_cast<QHBoxLayout *>(Panel2->layout())->addStretch(1);
    Panel2->layout()->addWidget(bOpenProvisoire);

    PanelURL = makeStrip(lower, "PanelURL");
    eURL = new QLineEdit(PanelURL);
    eURL->setObjectName(QStringLiteral("eURL"));
    eURL->setAccessibleName(QStringLiteral("URL:"));
    eURL->setToolTip(
        QStringLiteral("Saisissez ici une adresse web et tapez sur <Entrée> pour l'ajouter à la liste provisoire."));
    // What is dropped on the field goes to the window, which adds it to the
    // provisional list as a drop anywhere else does.
    eURL->setAcceptDrops(false);
    PanelURL->layout()->addWidget(makeLabel(PanelURL, QStringLiteral("URL:")));
    PanelURL->layout()->addWidget(eURL);

    lbProvisoire = new QListView(lower);
    lbProvisoire->setObjectName(QStringLiteral("lbProvisoire"));
    lbProvisoire->setAccessibleName(QStringLiteral("Liste provisoire"));
    lbProvisoire->setModel(&m_provisional);
    lbProvisoire->setUniformItemSizes(true);
    // Keeps the view from opening an editor in the row; a double-click here runs
    // lbProvisoireDblClick instead.
    lbProvisoire->setEditTriggers(QAbstractItemView::NoEditTriggers);

    lowerColumn->addWidget(Panel2);
    lowerColumn->addWidget(PanelURL);
    lowerColumn->addWidget(lbProvisoire, 1);

    Splitter1 = new QSplitter(Qt::Vertical, tsListesWidget);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    // Neither part can be dragged down to nothing, so both lists stay within reach.
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(lbPermanente);
    Splitter1->addWidget(lower);
    // Height gained when the window grows goes to the lower part: with 100 pixels more, the
    // permanent list keeps its height and the provisional one gets the 100.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // Starting heights for the permanent list and the lower part. Where their sum, 439, is not the
    // splitter's height, the splitter adjusts both.
    Splitter1->setSizes({139, 300});

    column->addWidget(Panel3);
    column->addWidget(Splitter1, 1);
}

void TfVimbrel::buildTreeTab()
{
    tsArbreWidget = new QWidget(this);
    tsArbreWidget->setObjectName(QStringLiteral("tsArbre"));
    auto *column = new QVBoxLayout(tsArbreWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeLegend(tsArbreWidget));

    // The panel works on the window's PageSearch by reference, so m_search must exist before this
    // and outlive the panel.
    m_searchPanel = new SearchPanel(*m_search, tsArbreWidget);
    column->addWidget(m_searchPanel);

    tvArbre = makePageTreeView(tsArbreWidget, m_engine->treeModel());
    tvArbre->setAccessibleName(QStringLiteral("Arbre"));
    // connectTreeTab ties the resulting signal to the TreeMenu's popup; with the default policy it
    // would not be emitted.
    tvArbre->setContextMenuPolicy(Qt::CustomContextMenu);
    // The pages found above the tree, as long as something is typed.
    auto *split = new QSplitter(Qt::Vertical, tsArbreWidget);
    split->setObjectName(QStringLiteral("SplitterRecherche"));
    split->setChildrenCollapsible(false);
    // The search panel comes in two pieces: its own widget sits above, and its results go into the
    // splitter, where the user can share the height between them and the tree. While the results
    // are hidden, the tree has it all.
    split->addWidget(m_searchPanel->results());
    split->addWidget(tvArbre);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);

    // Made last because it takes the tree view by reference. It has to exist before
    // connectTreeTab, which uses it as the receiver of the context menu signal.
    m_treeMenu =
        new TreeMenu(*tvArbre, *m_engine, *m_services.errors, m_services.saveFileName, m_services.chooseFolder);
}
