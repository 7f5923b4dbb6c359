#include "tabnavigation.h"

#include "tablist.h"

void hideCurrentTab(TabList &tabs, const TabSheet *tsListes, const TabSheet *tsArbre)
{
    TabSheet *closing = tabs.active();
    if (!closing || closing == tsListes || closing == tsArbre)
        return;

    TabSheet *target = tabs.findNextTab(closing, false);
    if (target == tsArbre && tabs.count() > 2)
        target = tabs.findNextTab(tsArbre, true);
    if (target)
        tabs.setActive(target);

    const int position = tabs.indexOf(closing);
    tabs.setTabVisible(closing, false);
    if (tabs.active() != closing)
        return;
    // Still active (it was its own target): the tab now standing at its place
    // among the visible tabs, or the last visible tab when it stood last.
    TabSheet *next = nullptr;
    for (int i = position + 1; i < tabs.count() && !next; ++i) {
        if (tabs.at(i)->tabVisible)
            next = tabs.at(i);
    }
    if (!next)
        next = tabs.findNextTab(nullptr, false);
    if (next)
        tabs.setActive(next);
}
