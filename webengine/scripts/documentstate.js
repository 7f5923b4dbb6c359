// Where the reader left the document, and whether the user changed something
// in it that a fresh copy would not have: [scrollX, scrollY, state], state
// 0 untouched, 1 changed, 2 unknown (a frame of another site cannot be read).
(function() {
    var Untouched = 0, Changed = 1, Unknown = 2;
    function state(doc) {
        var fields = doc.querySelectorAll('input, textarea, select');
        for (var i = 0; i < fields.length; ++i) {
            var f = fields[i];
            if (f.type === 'checkbox' || f.type === 'radio') {
                if (f.checked !== f.defaultChecked) return Changed;
            } else if (f.tagName === 'SELECT') {
                var marked = false;
                for (var j = 0; j < f.options.length; ++j) marked = marked || f.options[j].defaultSelected;
                // A list with no option marked shows its first one.
                for (var j = 0; j < f.options.length; ++j) {
                    var o = f.options[j];
                    if (o.selected !== (o.defaultSelected || (!marked && !f.multiple && f.size <= 1 && j === 0)))
                        return Changed;
                }
            } else if (['file', 'hidden', 'range', 'color'].indexOf(f.type) < 0
                       && f.value !== f.defaultValue) return Changed;
        }
        if (doc.activeElement && doc.activeElement.isContentEditable) return Changed;
        var result = Untouched, frames = doc.querySelectorAll('iframe, frame');
        for (var k = 0; k < frames.length; ++k) {
            var inner = null;
            try { inner = frames[k].contentDocument; } catch (e) {}
            var s = inner ? state(inner) : Unknown;
            if (s === Changed) return Changed;
            if (s === Unknown) result = Unknown;
        }
        return result;
    }
    return [scrollX, scrollY, state(document)];
})()
