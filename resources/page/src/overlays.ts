// Small things shown over the canvas: a notice with one action (what the page
// cannot do and how to make it), and the legend naming the block under the
// pointer at any zoom.

export class Notice {
    readonly root = document.createElement('div');
    private text = document.createElement('span');
    private action = document.createElement('button');
    private close = document.createElement('button');
    private timer: ReturnType<typeof setTimeout> | null = null;

    constructor() {
        this.root.className = 'notice';
        this.root.hidden = true;
        this.root.setAttribute('role', 'status');
        this.action.type = 'button';
        this.action.className = 'primary';
        this.close.type = 'button';
        this.close.className = 'notice-close';
        this.close.textContent = '×';
        this.close.title = 'Dismiss';
        this.close.addEventListener('click', () => this.hide());
        this.root.append(this.text, this.action, this.close);
    }

    // Shows a message for a while (ms 0: until dismissed or hidden); the action runs
    // once and dismisses it.
    show(id: string, text: string, action?: { label: string; run: () => void }, ms = 8000): void {
        this.root.dataset.notice = id;
        this.text.textContent = text;
        this.action.hidden = !action;
        this.action.onclick = action
            ? () => {
                  this.hide();
                  action.run();
              }
            : null;
        if (action) this.action.textContent = action.label;
        this.root.hidden = false;
        if (this.timer) clearTimeout(this.timer);
        this.timer = ms > 0 ? setTimeout(() => this.hide(), ms) : null;
    }

    hide(): void {
        this.root.hidden = true;
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
    }

    get shown(): string | null {
        return this.root.hidden ? null : this.root.dataset.notice ?? null;
    }
}

export class Legend {
    readonly root = document.createElement('div');

    constructor() {
        this.root.className = 'legend';
        this.root.hidden = true;
    }

    // Names a block above the point (canvas pixels), or hides for none.
    show(text: string | null, x = 0, y = 0): void {
        if (text === null) {
            this.root.hidden = true;
            return;
        }
        this.root.textContent = text;
        this.root.style.transform = `translate(${Math.round(x)}px, ${Math.round(y)}px) translate(-50%, -100%)`;
        this.root.hidden = false;
    }
}
