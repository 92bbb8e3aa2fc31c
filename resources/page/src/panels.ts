// The page's panels: the patch library, the settings (power, usage statistics,
// account, links, feedback), and the inspector's sample and host-parameter
// sections. Every request waits for its reply with a time-out; a bad reply or a
// time-out leaves a message and a usable panel.
import { Bridge, RequestTimeout, SAVE_TIMEOUT_MS, type Payload } from './bridge';
import { readPatchFile, forPlacing, withinBounds } from './patchfile';
import type { Power } from './power';

// The program's own service: a build setting, like the native side's endpoint
// (a reserved name by default, so an unconfigured build talks to no one).
export const SERVICE_ORIGIN = 'https://quillorn.example';
export const FEEDBACK_ENDPOINT = `${SERVICE_ORIGIN}/api/feedback`;
export const FEEDBACK_SENT = 'Report sent. Thank you!';
export const SITE_URL = `${SERVICE_ORIGIN}/`;
export const HELP_URL = `${SERVICE_ORIGIN}/help`;
const LIST_REFRESH_MS = 1000;

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

function button(text: string, onClick: () => void, cls = ''): HTMLButtonElement {
    const b = el('button', cls, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
}

function failure(e: unknown): string {
    return e instanceof RequestTimeout ? 'No answer from Quillorn. Try again.' : 'Something went wrong. Try again.';
}

// What the panels need of the page.
export interface Host {
    bridge: Bridge;
    blockKeys(): string[];
    viewCentre(): [number, number];
    // null, or an error; `name` titles an opened patch that has no title of its own,
    // `path` is its library file
    applyPatch(text: string, mode: 'open' | 'place', name?: string, path?: string): string | null;
    newPatch(): Promise<string | null>; // null, or an error
    confirmDiscard(doing: string): Promise<boolean>; // false: keep the patch as it is
    // Asks before a library file goes to the trash; true: delete it.
    confirmDelete(item: LibraryItem): Promise<boolean>;
    // A library file went to the trash.
    deleted(item: LibraryItem): void;
    saved(path?: string): void; // the library file it was saved to, when known
    titled?(title: string): void; // the patch was saved under this title
    power: Power;
}

// ---- patch library ------------------------------------------------------------------

export interface LibraryItem {
    name: string;
    path: string;
    modified: number;
}

export function readList(p: Payload): LibraryItem[] | null {
    if (!Array.isArray(p.items)) return null;
    const items: LibraryItem[] = [];
    for (const i of p.items)
        if (i && typeof i === 'object' && typeof i.name === 'string' && typeof i.path === 'string')
            items.push({ name: i.name, path: i.path, modified: typeof i.modified === 'number' ? i.modified : 0 });
    return items.sort((a, b) => b.modified - a.modified);
}

export class Library {
    readonly root = el('section', 'panel library');
    private list = el('ul', 'patches');
    private message = el('p', 'message');
    private title = el('input');
    private lastRefresh = -Infinity;
    private choice = el('div', 'choice');
    // A deletion is asked about or under way: the list stays as it is, so no other
    // row's Delete comes under the pointer, and no other Delete is taken.
    private deleting = false;

    constructor(private readonly host: Host) {
        this.root.id = 'library';
        this.title.placeholder = 'Title';
        this.title.name = 'title';
        const save = button('Save', () => void this.save(), 'primary');
        save.dataset.action = 'save';
        const pick = button('Open a file…', () => this.host.bridge.emit('ql_patchPick'));
        pick.dataset.action = 'pick';
        const fresh = button('New', () => void this.newPatch());
        fresh.dataset.action = 'new';
        const form = el('form', 'save-row');
        form.addEventListener('submit', (e) => {
            e.preventDefault();
            void this.save();
        });
        form.append(this.title, save);
        this.root.append(el('h2', '', 'Patches'), form, fresh, pick, this.message, this.choice, this.list);
        // A file picked in the dialog (or dropped) arrives without a request.
        host.bridge.onUnrequested('ql_patchFile', (p) => this.picked(p));
        window.addEventListener('focus', () => void this.refresh());
        document.addEventListener('visibilitychange', () => {
            if (document.visibilityState === 'visible') void this.refresh();
        });
    }

    say(text: string): void {
        this.message.textContent = text;
    }

    // The title field follows the patch that is open.
    setTitle(title: string): void {
        this.title.value = title;
    }

    // Lists the library, newest first; at most once a second unless forced.
    async refresh(force = false, quiet = false): Promise<void> {
        const now = performance.now();
        if (this.deleting || (!force && now - this.lastRefresh < LIST_REFRESH_MS)) return;
        this.lastRefresh = now;
        try {
            const items = readList(await this.host.bridge.request('ql_patchList', {}, 'ql_patchList'));
            if (items) this.render(items);
            else if (!quiet) this.say('The patch list could not be read.');
        } catch (e) {
            if (!quiet) this.say(failure(e));
        }
    }

    private render(items: LibraryItem[]): void {
        this.list.replaceChildren();
        if (items.length === 0) this.list.append(el('li', 'empty', 'No saved patches yet.'));
        for (const item of items) {
            const li = el('li', 'patch');
            li.dataset.path = item.path;
            const name = el('span', 'patch-name', item.name);
            name.title = `${item.name}\n${item.path}`;
            const open = button('Open', () => void this.read(item, 'open'));
            open.dataset.action = 'open';
            const place = button('Place', () => void this.read(item, 'place'));
            place.dataset.action = 'place';
            const del = button('Delete', () => void this.remove(item), 'danger');
            del.dataset.action = 'delete';
            li.append(name, open, place, del);
            this.list.append(li);
        }
    }

    private async save(): Promise<void> {
        await this.saveNow();
    }

    // Saves the patch (the program asks where); true once it is saved.
    async saveNow(): Promise<boolean> {
        const title = this.title.value.trim() || 'Untitled';
        this.say('Saving…');
        try {
            const r = await this.host.bridge.request('ql_patchSave', { title }, 'ql_patchSaved', SAVE_TIMEOUT_MS);
            const ok = r.ok === true;
            if (ok) {
                this.host.saved(typeof r.path === 'string' && r.path ? r.path : undefined);
                this.host.titled?.(title);
            }
            const why = typeof r.error === 'string' && r.error ? ` ${r.error}` : '';
            this.say(ok ? `Saved “${title}”.` : `Not saved.${why}`);
            await this.refresh(true, true);
            return ok;
        } catch (e) {
            this.say(failure(e));
            return false;
        }
    }

    private async newPatch(): Promise<void> {
        if (!(await this.host.confirmDiscard('starting a new patch'))) return;
        const error = await this.host.newPatch();
        this.say(error ?? 'A new patch.');
    }

    private async read(item: LibraryItem, mode: 'open' | 'place'): Promise<void> {
        if (mode === 'open' && !(await this.host.confirmDiscard(`opening “${item.name}”`))) return;
        try {
            const r = await this.host.bridge.request('ql_patchRead', { path: item.path }, 'ql_patchFile');
            const error = this.host.applyPatch(typeof r.text === 'string' ? r.text : '', mode, item.name, item.path);
            this.say(error ?? (mode === 'open' ? `Opened “${item.name}”.` : `Placed “${item.name}”.`));
        } catch (e) {
            this.say(failure(e));
        }
    }

    private async remove(item: LibraryItem): Promise<void> {
        if (this.deleting) return;
        this.deleting = true;
        let asked = false;
        try {
            if (!(await this.host.confirmDelete(item))) {
                this.say(`Kept “${item.name}”.`);
                return;
            }
            asked = true;
            const r = await this.host.bridge.request('ql_patchDelete', { path: item.path }, 'ql_patchDeleted');
            if (r.ok === true) this.host.deleted(item);
            this.say(r.ok === true ? `Deleted “${item.name}”: it is in the trash.` : `“${item.name}” was not deleted.`);
        } catch (e) {
            this.say(failure(e));
        } finally {
            this.deleting = false;
        }
        if (asked) await this.refresh(true, true);
    }

    // A picked or dropped patch file: the user chooses to open or place it.
    private picked(p: Payload): void {
        const text = typeof p.text === 'string' ? p.text : '';
        const name = typeof p.name === 'string' ? p.name : 'patch';
        const check = readPatchFile(text);
        if ('error' in check) return this.say(check.error);
        this.choice.replaceChildren(
            el('span', '', `“${name}”: `),
            button('Open', async () => {
                this.choice.replaceChildren();
                if (!(await this.host.confirmDiscard(`opening “${name}”`))) return;
                this.say(this.host.applyPatch(text, 'open', name) ?? `Opened “${name}”.`);
            }),
            button('Place', () => {
                this.choice.replaceChildren();
                this.say(this.host.applyPatch(text, 'place') ?? `Placed “${name}”.`);
            }),
            button('Cancel', () => this.choice.replaceChildren()),
        );
        this.choice.dataset.file = name;
    }
}

// The text to send with "ql_patchApply" for a patch text; an error text instead
// when it is no patch.
export function patchToApply(text: string, mode: 'open' | 'place', keys: string[], at: [number, number]): { patch: string } | { error: string } {
    const r = readPatchFile(text);
    if ('error' in r) return r;
    // Only what the program keeps goes: text nested past its reader's bound would
    // be refused whole.
    const bounded = withinBounds(r.doc);
    const doc = mode === 'open' ? bounded : forPlacing(bounded, keys, at[0], at[1]);
    return { patch: JSON.stringify(doc) };
}

// ---- settings -----------------------------------------------------------------------

export class Settings {
    readonly root = el('section', 'panel settings');
    private tabs = el('nav', 'tabs');
    private pages = new Map<string, HTMLElement>();
    private usage = el('input');
    private account = el('div', 'account');
    private lastAsk = -Infinity;
    supportSystem: Payload = {};

    constructor(private readonly host: Host) {
        this.root.id = 'settings';
        this.root.append(el('h2', '', 'Settings'), this.tabs);
        this.page('general', 'General', this.general());
        this.page('account', 'Account', this.accountPage());
        this.page('feedback', 'Feedback', this.feedbackPage());
        this.show('general');
        const b = host.bridge;
        b.on('ql_values', (p) => {
            if (typeof p.usageStats === 'boolean') this.usage.checked = p.usageStats;
        });
        b.on('ql_account', (p) => this.showAccount(p));
        b.on('ql_supportSystem', (p) => (this.supportSystem = p));
        // Followed settings are asked for again when the window comes back.
        window.addEventListener('focus', () => this.askValues());
        document.addEventListener('visibilitychange', () => {
            if (document.visibilityState === 'visible') this.askValues();
        });
    }

    askValues(): void {
        const now = performance.now();
        if (now - this.lastAsk < LIST_REFRESH_MS) return;
        this.lastAsk = now;
        this.host.bridge.emit('ql_get', { keys: ['usageStats'] });
    }

    show(name: string): void {
        for (const [n, page] of this.pages) page.hidden = n !== name;
        for (const t of this.tabs.querySelectorAll('button')) t.classList.toggle('active', (t as HTMLElement).dataset.tab === name);
    }

    private page(name: string, title: string, content: HTMLElement): void {
        const tab = button(title, () => this.show(name));
        tab.dataset.tab = name;
        this.tabs.append(tab);
        content.dataset.page = name;
        this.pages.set(name, content);
        this.root.append(content);
    }

    private general(): HTMLElement {
        const box = el('div');
        const power = this.host.power.settingsView();
        const usage = el('label', 'switch');
        this.usage.type = 'checkbox';
        this.usage.name = 'usageStats';
        this.usage.checked = true;
        this.usage.addEventListener('change', () => this.host.bridge.emit('ql_analytics', { on: this.usage.checked }));
        usage.append(this.usage, ' Send a daily usage report (plug-in format, host and version; no content)');
        const links = el('p', 'links');
        links.append(
            button('Website', () => this.host.bridge.emit('ql_openUrl', { url: SITE_URL })),
            button('Help', () => this.host.bridge.emit('ql_openUrl', { url: HELP_URL })),
        );
        box.append(power, usage, links);
        return box;
    }

    private accountPage(): HTMLElement {
        return this.account;
    }

    // What the native side has stored; "error" says why a sign-in or sign-out the
    // page asked for did not happen.
    showAccount(p: Payload): void {
        const box = this.account;
        box.replaceChildren();
        const device = typeof p.name === 'string' ? p.name : '';
        const error = typeof p.error === 'string' ? p.error : '';
        if (typeof p.key === 'string' && p.key && typeof p.handle === 'string') {
            box.dataset.state = 'signed-in';
            const share = button('Share this patch', () => this.host.bridge.emit('ql_share', { url: `${SERVICE_ORIGIN}/u/${encodeURIComponent(p.handle as string)}`, title: 'Quillorn patch' }));
            box.append(
                el('p', '', `Signed in as ${p.handle || 'you'}${device ? ` on ${device}` : ''}.`),
                share,
                button('Sign out', () => this.host.bridge.emit('ql_accountClear', {}), 'danger'),
            );
            if (error) box.append(el('p', 'message', error));
            return;
        }
        box.dataset.state = 'signed-out';
        const form = el('form', 'sign-in');
        const key = el('input');
        key.name = 'key';
        key.placeholder = 'Access key';
        key.autocomplete = 'off';
        const handle = el('input');
        handle.name = 'handle';
        handle.placeholder = 'Handle';
        handle.maxLength = 40;
        const status = el('p', 'message', error ? `Not signed in: ${error}` : '');
        form.addEventListener('submit', (e) => {
            e.preventDefault();
            const k = key.value.trim();
            if (!/^qlk_[A-Za-z0-9_-]{20,64}$/.test(k)) {
                status.textContent = 'That key does not look right.';
                return;
            }
            // Shown as signed in only once the native side says the account is kept.
            status.textContent = 'Signing in…';
            this.host.bridge.emit('ql_accountSave', { key: k, handle: handle.value.trim().slice(0, 40) });
        });
        form.append(key, handle, button('Sign in', () => form.requestSubmit(), 'primary'), status);
        box.append(el('p', 'hint', 'Sign in with the access key and handle of your Quillorn account.'), form);
    }

    private feedbackPage(): HTMLElement {
        const form = el('form', 'feedback');
        form.id = 'feedback-form';
        const message = el('textarea');
        message.id = 'feedback-message';
        message.name = 'message';
        message.rows = 6;
        message.placeholder = 'What happened? What did you expect?';
        const status = el('p', 'message');
        status.id = 'feedback-status';
        const send = el('button', 'primary', 'Send report');
        send.type = 'submit';
        form.addEventListener('submit', (e) => {
            e.preventDefault();
            void this.sendFeedback(message.value, status, send);
        });
        form.append(el('p', 'hint', 'Tell us what went wrong. Your report includes this system’s description.'), message, send, status);
        return form;
    }

    private async sendFeedback(text: string, status: HTMLElement, send: HTMLButtonElement): Promise<void> {
        if (!text.trim()) {
            status.textContent = 'Write a few words first.';
            return;
        }
        send.disabled = true;
        status.textContent = 'Sending…';
        try {
            const r = await fetch(FEEDBACK_ENDPOINT, {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ message: text.slice(0, 5000), system: this.supportSystem }),
            });
            status.textContent = r.ok ? FEEDBACK_SENT : `The report was not sent (${r.status}).`;
        } catch {
            status.textContent = 'The report was not sent (no connection).';
        } finally {
            send.disabled = false;
        }
    }
}
