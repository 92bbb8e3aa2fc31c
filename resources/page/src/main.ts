import './style.css';
import { App } from './app';
import type { Backend } from './bridge';

declare global {
    interface Window {
        __JUCE__?: { backend?: Backend };
        quillorn?: App;
    }
}

function start(): void {
    const backend = window.__JUCE__?.backend;
    const root = document.getElementById('app');
    if (!backend || !root) {
        // The bridge script defines the backend before this module runs; wait for
        // it all the same in a host that injects it later.
        setTimeout(start, 50);
        return;
    }
    const app = new App(backend, root);
    window.quillorn = app;
    app.start();
}

start();
