// Dragging a block from the palette onto the scene, with pointer events.
//
// HTML drag and drop is not used: inside the program's editor the page's view is a
// window inside another program's window (the editor's, or a plug-in host's), and
// the windowing system hands a drag's drop to that outer window, never to the
// page. Pointer events stay with the page wherever it is shown. The pointer is
// captured on the palette item, so the drag follows it over the scene; a press
// that moves less than DRAG_START_PX is a click, which adds the block as the
// keyboard does (Enter or Space on the item). Escape, a lost capture or a
// cancelled pointer end the drag without a block.

// How far the pointer moves (CSS pixels) before a press becomes a drag.
export const DRAG_START_PX = 4;

export interface PaletteDropTarget {
    // The dragged type is over (x, y) in the page's viewport.
    over(type: number, x: number, y: number): void;
    // It was released there.
    drop(type: number, x: number, y: number): void;
    // The drag is over, dropped or not.
    end(): void;
}

// Whether a press that has moved by (dx, dy) is a drag.
export function isDrag(dx: number, dy: number): boolean {
    return Math.hypot(dx, dy) >= DRAG_START_PX;
}

export function bindPaletteDrag(item: HTMLElement, type: number, target: PaletteDropTarget): void {
    let swallowClick = false;
    // The click that follows a drag's release is not a palette click.
    item.addEventListener(
        'click',
        (e) => {
            if (!swallowClick) return;
            swallowClick = false;
            e.stopImmediatePropagation();
            e.preventDefault();
        },
        { capture: true },
    );
    item.addEventListener('pointerdown', (down) => {
        if (down.button !== 0 || !down.isPrimary) return;
        swallowClick = false;
        const id = down.pointerId;
        let ghost: HTMLElement | null = null;
        try {
            item.setPointerCapture(id);
        } catch {
            return; // the pointer is gone already
        }

        const move = (e: PointerEvent) => {
            if (e.pointerId !== id) return;
            if (!ghost) {
                if (!isDrag(e.clientX - down.clientX, e.clientY - down.clientY)) return;
                ghost = item.cloneNode(true) as HTMLElement;
                ghost.classList.add('drag-ghost');
                ghost.removeAttribute('title');
                document.body.append(ghost);
                item.classList.add('dragging');
            }
            ghost.style.left = `${e.clientX}px`;
            ghost.style.top = `${e.clientY}px`;
            target.over(type, e.clientX, e.clientY);
        };
        const finish = (e: Event | null, dropped: boolean) => {
            if (e instanceof PointerEvent && e.pointerId !== id) return;
            item.removeEventListener('pointermove', move);
            item.removeEventListener('pointerup', up);
            item.removeEventListener('pointercancel', cancel);
            item.removeEventListener('lostpointercapture', cancel);
            window.removeEventListener('keydown', escape, true);
            if (item.hasPointerCapture(id)) item.releasePointerCapture(id);
            if (!ghost) return;
            ghost.remove();
            item.classList.remove('dragging');
            swallowClick = true;
            // A release outside the item gives no click to swallow.
            setTimeout(() => (swallowClick = false), 0);
            if (dropped && e instanceof PointerEvent) target.drop(type, e.clientX, e.clientY);
            target.end();
        };
        const up = (e: PointerEvent) => finish(e, true);
        const cancel = (e: PointerEvent) => finish(e, false);
        const escape = (e: KeyboardEvent) => {
            if (e.key !== 'Escape' || !ghost) return;
            e.preventDefault();
            e.stopPropagation();
            finish(null, false);
        };
        item.addEventListener('pointermove', move);
        item.addEventListener('pointerup', up);
        item.addEventListener('pointercancel', cancel);
        item.addEventListener('lostpointercapture', cancel);
        window.addEventListener('keydown', escape, true);
    });
}
