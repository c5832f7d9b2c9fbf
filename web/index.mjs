// The <vyx-player> element as an ES module:
//
//   import 'vyx-player';                 // defines <vyx-player>
//   import {VyxPlayer} from 'vyx-player'; // its class, e.g. for instanceof
//
// The files the element loads (its worker's script, vyx-player.wasm and, for MPEG audio,
// vyx-mpeg.wasm) are found through import.meta.url (vyx-player-files.mjs).
import './vyx-player-files.mjs';
import './vyx-player.js';

export const VyxPlayer = customElements.get('vyx-player');
