// A page script that loads dist/zidav.js with a script tag and uses its
// global.
/// <reference path="../../dist/zidav-classic.d.ts" />
const packed: string = ZIDav.gzip64("abc", -1);
const faceNow: "plugin" | "control" | "script" = ZIDav.face;
void [packed, faceNow];
