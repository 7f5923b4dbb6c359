/* Prints a monotonic timestamp (CLOCK_MONOTONIC, seconds) for every X bell rung on the
 * display, one a line, after a first line "ready" once it listens. The program's beep
 * at the end of a run is a core Bell request; XKB reports it as a bell event whether
 * or not anything can be heard, which is all Xvfb has to offer. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <time.h>

int main(void)
{
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "bellwatch: cannot open the display\n");
        return 1;
    }
    int opcode, xkbEvent, xkbError, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor)) {
        fprintf(stderr, "bellwatch: the display has no XKB\n");
        return 1;
    }
    XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    /* Only once the server has the selection can no bell be missed. */
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != xkbEvent || ((XkbAnyEvent *)&event)->xkb_type != XkbBellNotify)
            continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        printf("%ld.%06ld\n", (long)now.tv_sec, now.tv_nsec / 1000);
        fflush(stdout);
    }
}
