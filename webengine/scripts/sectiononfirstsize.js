// A page loaded with no view is laid out at no size at all, so the engine
// scrolled to the address's section in a document of another shape: go there
// again once the page has a size.
(function() {
    var name = decodeURIComponent(location.hash.slice(1));
    function go() {
        var target = document.getElementById(name) || document.getElementsByName(name)[0];
        if (target) target.scrollIntoView();
    }
    if (innerWidth > 0 && innerHeight > 0) go();
    else addEventListener('resize', go, {once: true});
})();
