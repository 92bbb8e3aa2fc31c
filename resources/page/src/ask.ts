// Questions the page asks before it lets the user's work go: Save, Discard or
// Cancel before unsaved changes go, Delete or Cancel before a patch goes to the
// trash. Escape (or a click beside the box) cancels.
export type Answer = 'save' | 'discard' | 'cancel';

// The second click of a double-click (or more) arrives this soon after the first:
// a question opened by the first takes no such click, so a double-click on a
// button never answers, nor dismisses, the question that button asked.
export const DOUBLE_CLICK_MS = 500;

interface Question<A extends string> {
    kind: string; // the box's class, beside "modal"
    title: string;
    lines: string[];
    buttons: [A, string, string][]; // answer, label, class
    focus: A; // the button that holds the keyboard
    cancel: A; // what Escape and a click beside the box answer
}

function ask<A extends string>(root: HTMLElement, q: Question<A>): Promise<A> {
    return new Promise((resolve) => {
        const opened = performance.now();
        const sameGesture = (e: MouseEvent) => e.detail > 1 && performance.now() - opened < DOUBLE_CLICK_MS;
        const shade = document.createElement('div');
        shade.className = 'modal-shade';
        const box = document.createElement('div');
        box.className = `modal ${q.kind}`;
        box.setAttribute('role', 'alertdialog');
        box.setAttribute('aria-modal', 'true');
        const title = document.createElement('h2');
        title.textContent = q.title;
        box.append(title);
        for (const line of q.lines) {
            const text = document.createElement('p');
            text.textContent = line;
            box.append(text);
        }
        const row = document.createElement('div');
        row.className = 'row';
        const finish = (a: A) => {
            window.removeEventListener('keydown', onKey, true);
            shade.remove();
            resolve(a);
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopPropagation();
            finish(q.cancel);
        };
        for (const [answer, label, cls] of q.buttons) {
            const b = document.createElement('button');
            b.type = 'button';
            b.textContent = label;
            b.className = cls;
            b.dataset.answer = answer;
            b.addEventListener('click', (e) => {
                if (!sameGesture(e)) finish(answer);
            });
            row.append(b);
        }
        shade.addEventListener('click', (e) => {
            if (e.target === shade && !sameGesture(e)) finish(q.cancel);
        });
        window.addEventListener('keydown', onKey, true);
        box.append(row);
        shade.append(box);
        root.append(shade);
        (row.querySelector(`[data-answer="${q.focus}"]`) as HTMLButtonElement).focus();
    });
}

export function askUnsaved(root: HTMLElement, doing: string): Promise<Answer> {
    return ask<Answer>(root, {
        kind: 'unsaved',
        title: 'Unsaved changes',
        lines: [`This patch has changes that are not saved. Save them before ${doing}?`],
        buttons: [
            ['save', 'Save…', 'primary'],
            ['discard', 'Discard', 'danger'],
            ['cancel', 'Cancel', ''],
        ],
        focus: 'save',
        cancel: 'cancel',
    });
}

// Before a library patch goes to the trash, naming it, and saying so when it is
// the patch that is open. Cancel holds the keyboard: Enter keeps the patch.
export async function askDelete(root: HTMLElement, name: string, open: boolean): Promise<boolean> {
    const lines = [`“${name}” goes to the trash.`];
    if (open) lines.push('It is the patch that is open now: the patch stays open, unsaved.');
    const answer = await ask<'delete' | 'cancel'>(root, {
        kind: 'delete',
        title: 'Delete this patch?',
        lines,
        buttons: [
            ['delete', 'Delete', 'danger'],
            ['cancel', 'Cancel', ''],
        ],
        focus: 'cancel',
        cancel: 'cancel',
    });
    return answer === 'delete';
}
