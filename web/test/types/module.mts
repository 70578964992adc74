// What an ES module (nodenext, or a bundler) gets from the module build:
// named exports only.
import * as Z from "zidav";
import { Decoder, gzip64 } from "zidav";
// @ts-expect-error the module build has no default export (Node would throw)
import Default from "zidav";

const text: string = gzip64("abc") + Z.ungzip64(Z.gzip64("abc"));
const d: Decoder = new Decoder();
void [text, d, Default];
