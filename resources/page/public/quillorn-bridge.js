// Gives the page window.__JUCE__.backend (emitEvent, addEventListener,
// removeEventListener) over the program's loopback WebSocket. Events travel as
// text frames: the event name, a newline, the payload as JSON. Events emitted
// before the connection opens wait for it, in order. Snapshots reach listeners at
// most once an animation frame, the newest of those that arrived.
//
// A connection that drops (WebKit's network process ended, say) is opened again,
// after 0.25, 0.5, 1 and then every 2 seconds, for as long as the page lives; the
// page hears "__disconnected" when it drops and "__reconnected" when it is back,
// and events emitted meanwhile wait (the most recent 1000). The socket's address
// carries the page's own path, whose first segment is its access token: a new
// network process has none of the old one's cookies.
(function () {
    'use strict';
    if (window.__JUCE__ && window.__JUCE__.backend) return;

    var listeners = new Map(); // name -> Set of functions
    var waiting = [];
    var socket = null;
    var attempts = 0; // failed attempts since the last open connection
    var connected = false; // once: the page's start went through
    var lost = false;
    var RETRY_MS = [250, 500, 1000, 2000];
    var MOST_WAITING = 1000;

    function dispatch(name, payload) {
        var set = listeners.get(name);
        if (!set) return;
        Array.from(set).forEach(function (fn) {
            try {
                fn(payload);
            } catch (e) {
                console.error(name + ' listener failed', e);
            }
        });
    }

    // Snapshots come at up to the display's rate and only the newest is drawn:
    // each is kept as text until the next animation frame, when the newest is read
    // and handed on, so a page that falls behind reads one a frame, not every one
    // that arrived (reading them was most of a busy page's time). Another event
    // hands the waiting snapshot on first, so no event overtakes another.
    var ONCE_A_FRAME = { ql_snapshot: true };
    var newest = new Map(); // event name -> payload text
    var frameAsked = false;

    function handOn(name, text) {
        var payload = {};
        try {
            payload = text === null ? {} : JSON.parse(text);
        } catch (e) {
            console.error('bridge: bad payload for ' + name);
            return;
        }
        dispatch(name, payload);
    }

    function handOnNewest() {
        frameAsked = false;
        var due = newest;
        newest = new Map();
        due.forEach(function (text, name) {
            handOn(name, text);
        });
    }

    function send(text) {
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send(text);
            return;
        }
        waiting.push(text);
        if (waiting.length > MOST_WAITING) waiting.shift();
    }

    function emitEvent(name, payload) {
        send(String(name) + '\n' + JSON.stringify(payload === undefined ? {} : payload));
    }

    // A script the program asks the page to run: loaded from the server by the
    // one-time name it gives, so the page's policy needs no eval.
    function runScript(payload) {
        if (!payload || typeof payload.src !== 'string' || !/^__bridge\/eval\/[0-9]+\.js$/.test(payload.src)) return;
        var s = document.createElement('script');
        s.src = payload.src;
        s.onload = s.onerror = function () {
            s.remove();
        };
        document.head.appendChild(s);
    }

    function reportFocus() {
        emitEvent('__focus', { focused: document.hasFocus() && document.visibilityState === 'visible' });
    }

    function socketAddress() {
        var url = new URL('__bridge', location.href);
        url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
        url.search = '';
        url.hash = '';
        return url.href;
    }

    function connect() {
        socket = new WebSocket(socketAddress());
        socket.onopen = function () {
            attempts = 0;
            connected = true;
            var queued = waiting;
            waiting = [];
            queued.forEach(function (t) {
                socket.send(t);
            });
            reportFocus();
            if (lost) {
                lost = false;
                dispatch('__reconnected', {});
            }
        };
        socket.onmessage = function (m) {
            if (typeof m.data !== 'string') return;
            var nl = m.data.indexOf('\n');
            var name = nl < 0 ? m.data : m.data.slice(0, nl);
            var text = nl < 0 ? null : m.data.slice(nl + 1);
            if (ONCE_A_FRAME[name] === true) {
                newest.set(name, text);
                if (!frameAsked) {
                    frameAsked = true;
                    requestAnimationFrame(handOnNewest);
                }
                return;
            }
            // Any other event keeps its place after the snapshots before it.
            if (newest.size > 0) handOnNewest();
            if (name !== '__eval') return handOn(name, text);
            try {
                runScript(text === null ? {} : JSON.parse(text));
            } catch (e) {
                console.error('bridge: bad payload for ' + name);
            }
        };
        socket.onclose = function (e) {
            socket = null;
            // 1001: a newer page took the connection; this one stays quiet.
            if (e.code === 1001) return;
            if (connected && !lost) {
                lost = true;
                dispatch('__disconnected', {});
            }
            setTimeout(connect, RETRY_MS[Math.min(attempts, RETRY_MS.length - 1)]);
            attempts += 1;
        };
    }

    window.__JUCE__ = {
        backend: {
            emitEvent: emitEvent,
            addEventListener: function (name, fn) {
                var set = listeners.get(name);
                if (!set) listeners.set(name, (set = new Set()));
                set.add(fn);
                return [name, fn];
            },
            removeEventListener: function (token) {
                if (!Array.isArray(token)) return;
                var set = listeners.get(token[0]);
                if (set) set.delete(token[1]);
            },
        },
    };

    window.addEventListener('focus', reportFocus);
    window.addEventListener('blur', reportFocus);
    document.addEventListener('visibilitychange', reportFocus);
    connect();
})();
