// The upgrade of old pages as an ES module: every <embed>/<object> of type "application/x-VYX"
// becomes a <vyx-player> (vyx-embed.js), the element itself imported first.
//
//   import 'vyx-player/embed';
import './index.mjs';
import './vyx-embed.js';

export const upgrade = window.vyxEmbedUpgrade;
