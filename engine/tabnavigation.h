#pragma once

class TabList;
class TabSheet;

// "Ferme page": hides the active page tab and activates the nearest visible
// page tab before it, else the nearest after it, else the tree tab when the
// closed tab was visible and the lists tab when it was already hidden. Does
// nothing when there is no active tab or it is one of the two fixed tabs.
void hideCurrentTab(TabList &tabs, const TabSheet *tsListes, const TabSheet *tsArbre);
