// Files dropped on the page. The program judges each file by its name and size
// before taking its bytes, and answers what became of it; the page offers the
// dropped files one at a time: patch files first (the first one taken opens),
// then the others in the order dropped (the first sound taken lands at the drop
// point). A file refused for its type makes way for the next one; any other
// refusal or failure ends the drop, and the page shows why.

export interface Answer {
    ok: boolean;
    reason: string; // refused: "name", "type", "size", "write"; "" otherwise
    error: string; // refused or failed: a sentence for the user
}

// Posts one file with the drop point; resolves with the answer's status and body
// text, rejects when nothing came back.
export type Post<F> = (file: F, x: number, y: number) => Promise<{ status: number; text: string }>;

const PATCH = /\.quillorn$/i;

// The order in which dropped files are offered, as indices into `names`.
export function dropOrder(names: readonly string[]): number[] {
    const all = names.map((_, i) => i);
    return [...all.filter((i) => PATCH.test(names[i])), ...all.filter((i) => !PATCH.test(names[i]))];
}

// The program's answer to one posted file.
export function readAnswer(status: number, text: string, name: string): Answer {
    let body: unknown = null;
    try {
        body = JSON.parse(text);
    } catch {
        body = null;
    }
    const o = body !== null && typeof body === 'object' ? (body as Record<string, unknown>) : {};
    if (status >= 200 && status < 300 && o.ok === true) return { ok: true, reason: '', error: '' };
    const reason = typeof o.reason === 'string' ? o.reason : '';
    const error = typeof o.error === 'string' && o.error !== '' ? o.error : `“${name}” was not taken (${status}).`;
    return { ok: false, reason, error };
}

// Offers the files in turn; resolves with the text to show, or null when one was
// taken.
export async function dropFiles<F extends { name: string }>(files: readonly F[], x: number, y: number, post: Post<F>): Promise<string | null> {
    let firstRefusal: string | null = null;
    for (const i of dropOrder(files.map((f) => f.name))) {
        const file = files[i];
        let answer: Answer;
        try {
            const r = await post(file, x, y);
            answer = readAnswer(r.status, r.text, file.name);
        } catch {
            return `“${file.name}” could not be sent to Quillorn.`;
        }
        if (answer.ok) return null;
        if (answer.reason !== 'type') return answer.error;
        firstRefusal ??= answer.error;
    }
    return firstRefusal;
}

// Posts a file to the program's drop address.
export async function postDrop(file: File, x: number, y: number): Promise<{ status: number; text: string }> {
    const q = `name=${encodeURIComponent(file.name)}&x=${Math.round(x)}&y=${Math.round(y)}`;
    const r = await fetch(`__bridge/drop?${q}`, { method: 'POST', body: file });
    return { status: r.status, text: await r.text() };
}

const NOTICE_MS = 8000;

// Shows a refusal or failure over the scene until it is clicked or some seconds
// have passed; a newer one replaces it.
export function showDropNotice(parent: HTMLElement, text: string): void {
    let notice = parent.querySelector<HTMLElement>(':scope > .drop-notice');
    if (!notice) {
        notice = document.createElement('p');
        notice.className = 'drop-notice';
        notice.setAttribute('role', 'alert');
        notice.addEventListener('click', () => notice?.remove());
        parent.append(notice);
    }
    notice.textContent = text;
    const shown = notice;
    const stamp = String(Date.now());
    shown.dataset.shown = stamp;
    setTimeout(() => {
        if (shown.dataset.shown === stamp) shown.remove();
    }, NOTICE_MS);
}
