#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ErrorReport;
class PageEngine;
class QAction;
class QMenu;
class QPoint;
class QTreeView;

// The tree's context menu: the page under the mouse or every failed page tried
// again, and the whole tree or the selected branch taken out of the program
// (bookmarks, an outline, the addresses on the clipboard).
class TreeMenu : public QObject
{
    Q_OBJECT

public:
    // Where to save a file: the user's choice, or empty when cancelled.
    using SaveFileName =
        std::function<QString(const QString &caption, const QString &suggestedName, const QString &filter)>;

    TreeMenu(QTreeView &tree, PageEngine &engine, ErrorReport &errors, SaveFileName saveFileName);

    // For the node at pos in the tree's viewport (or the selected one when
    // there is none there).
    void popup(const QPoint &pos);
    QMenu *menu() const { return ArbreMenu; }

    void miReessayerClick();
    void miReessayerEchecsClick();
    // The tree, or the branch of the selected node, saved as bookmarks or as
    // an outline.
    void exportTree(bool branch, bool asBookmarks);
    void miCopierAdressesClick();

private:
    QTreeView &m_tree;
    PageEngine &m_engine;
    ErrorReport &m_errors;
    SaveFileName m_saveFileName;

    QMenu *ArbreMenu = nullptr;
    QAction *miReessayer = nullptr;
    QAction *miReessayerEchecs = nullptr;
    QAction *miSignetsArbre = nullptr;
    QAction *miSignetsBranche = nullptr;
    QAction *miPlanArbre = nullptr;
    QAction *miPlanBranche = nullptr;
    QAction *miCopierAdresses = nullptr;
};
