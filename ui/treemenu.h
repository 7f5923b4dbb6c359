#pragma once

#include "offlineexport.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class ErrorReport;
class PageEngine;
class TreeNode;
class QAction;
class QMenu;
class QPoint;
class QTreeView;

// The tree's context menu: the page under the mouse or every failed page tried
// again, and the whole tree or the selected branch taken out of the program
// (bookmarks, an outline, the addresses on the clipboard, the pages themselves
// to read offline).
class TreeMenu : public QObject
{
    Q_OBJECT

public:
    // Where to save a file: the user's choice, or empty when cancelled.
    using SaveFileName =
        std::function<QString(const QString &caption, const QString &suggestedName, const QString &filter)>;

    // A folder to write into: the user's choice, or empty when cancelled.
    using ChooseFolder = std::function<QString(const QString &caption)>;

    TreeMenu(QTreeView &tree, PageEngine &engine, ErrorReport &errors, SaveFileName saveFileName,
             ChooseFolder chooseFolder = {});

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
    // The tree, or the branch of the selected node, written into a new folder
    // of the user's choice to be read offline: an index, and each page kept
    // as it was read, in files any browser opens. Runs in the background,
    // with its progress shown and a way to stop it.
    void exportOffline(bool branch);
    // The export under way, if any.
    OfflineExport *offlineExport() const { return m_export; }

private:
    std::vector<const TreeNode *> chosenRoots(bool branch) const;
    QTreeView &m_tree;
    PageEngine &m_engine;
    ErrorReport &m_errors;
    SaveFileName m_saveFileName;
    ChooseFolder m_chooseFolder;
    QPointer<OfflineExport> m_export;

    QMenu *ArbreMenu = nullptr;
    QAction *miReessayer = nullptr;
    QAction *miReessayerEchecs = nullptr;
    QAction *miSignetsArbre = nullptr;
    QAction *miSignetsBranche = nullptr;
    QAction *miPlanArbre = nullptr;
    QAction *miPlanBranche = nullptr;
    QAction *miCopierAdresses = nullptr;
    QAction *miHorsLigneArbre = nullptr;
    QAction *miHorsLigneBranche = nullptr;
};
