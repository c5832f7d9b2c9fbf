import type {VyxPlayer} from './vyx-player.js';
/** Upgrades every <embed>/<object> of type "application/x-VYX" in `root`; returns the new players. */
export declare const upgrade: (root?: Document | Element) => VyxPlayer[];
