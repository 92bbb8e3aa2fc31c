// Side panels that give way to the canvas: the palette folds into a rail of
// glyphs and the side panel closes, by the toolbar's buttons; a narrow window
// starts with both folded, and an open side panel then lies over the canvas
// instead of narrowing it.

export const NARROW_PX = 900;

export class PanelLayout {
    readonly paletteButton = document.createElement('button');
    readonly sideButton = document.createElement('button');
    private narrow: boolean;

    constructor(private readonly root: HTMLElement) {
        this.paletteButton.type = this.sideButton.type = 'button';
        this.paletteButton.className = 'toggle-palette';
        this.sideButton.className = 'toggle-side';
        this.paletteButton.textContent = 'Blocks';
        this.sideButton.textContent = 'Panel';
        this.paletteButton.title = 'Show the block names in the palette, or only their glyphs';
        this.sideButton.title = 'Show or hide the inspector, library and settings';
        this.paletteButton.addEventListener('click', () => this.setRail(!this.rail));
        this.sideButton.addEventListener('click', () => this.setSide(!this.sideOpen));
        this.narrow = window.innerWidth < NARROW_PX;
        this.applyDefaults();
        // Crossing the width threshold brings that width's defaults back.
        window.addEventListener('resize', () => {
            const narrow = window.innerWidth < NARROW_PX;
            if (narrow === this.narrow) return;
            this.narrow = narrow;
            this.applyDefaults();
        });
    }

    get rail(): boolean {
        return this.root.classList.contains('palette-rail');
    }

    get sideOpen(): boolean {
        return !this.root.classList.contains('side-closed');
    }

    setRail(on: boolean): void {
        this.root.classList.toggle('palette-rail', on);
        this.paletteButton.setAttribute('aria-pressed', String(!on));
    }

    setSide(open: boolean): void {
        this.root.classList.toggle('side-closed', !open);
        this.sideButton.setAttribute('aria-pressed', String(open));
    }

    private applyDefaults(): void {
        this.root.classList.toggle('narrow', this.narrow);
        this.setRail(this.narrow);
        this.setSide(!this.narrow);
    }
}
