// A question the page asks before it lets unsaved changes go: Save, Discard or
// Cancel. Escape (or a click beside the box) cancels.
export type Answer = 'save' | 'discard' | 'cancel';

export function askUnsaved(root: HTMLElement, doing: string): Promise<Answer> {
    return new Promise((resolve) => {
        const shade = document.createElement('div');
        shade.className = 'modal-shade';
        const box = document.createElement('div');
        box.className = 'modal unsaved';
        box.setAttribute('role', 'alertdialog');
        box.setAttribute('aria-modal', 'true');
        const title = document.createElement('h2');
        title.textContent = 'Unsaved changes';
        const text = document.createElement('p');
        text.textContent = `This patch has changes that are not saved. Save them before ${doing}?`;
        const row = document.createElement('div');
        row.className = 'row';
        const finish = (a: Answer) => {
            window.removeEventListener('keydown', onKey, true);
            shade.remove();
            resolve(a);
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopPropagation();
            finish('cancel');
        };
        const buttons: [Answer, string, string][] = [
            ['save', 'Save…', 'primary'],
            ['discard', 'Discard', 'danger'],
            ['cancel', 'Cancel', ''],
        ];
        for (const [answer, label, cls] of buttons) {
            const b = document.createElement('button');
            b.type = 'button';
            b.textContent = label;
            b.className = cls;
            b.dataset.answer = answer;
            b.addEventListener('click', () => finish(answer));
            row.append(b);
        }
        shade.addEventListener('click', (e) => {
            if (e.target === shade) finish('cancel');
        });
        window.addEventListener('keydown', onKey, true);
        box.append(title, text, row);
        shade.append(box);
        root.append(shade);
        (row.querySelector('[data-answer="save"]') as HTMLButtonElement).focus();
    });
}
