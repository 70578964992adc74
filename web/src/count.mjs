// gzip64's count, as the plug-in reads it from the script value: a number is
// truncated toward zero and its low 32 bits read unsigned (so -1 is "all");
// NaN, the infinities and numbers beyond the signed 64-bit range, and every
// value that is no number, give 0. Absent (undefined) means the whole text.
var TWO_63 = 9223372036854775808;

export function countFrom(value, length, absent) {
  var count;
  if (absent) count = length;
  else if (typeof value !== "number") count = 0;
  else if (!(value >= -TWO_63 && value < TWO_63)) count = 0;
  else count = value >>> 0;
  return count < length ? count : length;
}
