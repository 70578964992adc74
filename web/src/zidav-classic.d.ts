// The global ZIDav that dist/zidav.js defines in a page (a script that loads
// it with a script tag). Reference this file, or list it in "types":
//   /// <reference path="node_modules/zidav/dist/zidav-classic.d.ts" />
declare const ZIDav: typeof import("./zidav");
