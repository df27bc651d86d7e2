// A small real raw file: an uncompressed 16-bit RGGB DNG that the raw decoder
// reads like a camera's, with its capture time in its EXIF so exposures group.
const SHORT = 3;
const LONG = 4;
const ASCII = 2;
const BYTE = 1;
const RATIONAL = 5;
const SRATIONAL = 10;

// `time` is "YYYY:MM:DD HH:MM:SS"; `shutter` the exposure time in seconds (a fraction n/d).
export function makeDng(width, height, { time = '2026:01:01 12:00:00', shutter = [1, 60], seed = 0 } = {}) {
  const pixels = Buffer.alloc(width * height * 2);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const red = y % 2 === 0 && x % 2 === 0;
      const blue = y % 2 === 1 && x % 2 === 1;
      const band = Math.floor(((x + seed * 37) / width) * 6) % 3;
      const v = red ? (band === 0 ? 52000 : 6000) : blue ? (band === 2 ? 52000 : 6000) : band === 1 ? 40000 : 9000;
      pixels.writeUInt16LE(v, (y * width + x) * 2);
    }
  const exif = [
    [0x829a, RATIONAL, [shutter]],
    [0x9003, ASCII, `${time}\0`],
  ];
  const ifd0 = [
    [0x00fe, LONG, [0]],
    [0x0100, LONG, [width]],
    [0x0101, LONG, [height]],
    [0x0102, SHORT, [16]],
    [0x0103, SHORT, [1]],
    [0x0106, SHORT, [32803]],
    [0x010f, ASCII, 'Testcam\0'],
    [0x0110, ASCII, 'Raw One\0'],
    [0x0111, LONG, ['pixels']],
    [0x0112, SHORT, [1]],
    [0x0115, SHORT, [1]],
    [0x0116, LONG, [height]],
    [0x0117, LONG, [pixels.length]],
    [0x011c, SHORT, [1]],
    [0x0132, ASCII, `${time}\0`],
    [0x828d, SHORT, [2, 2]],
    [0x828e, BYTE, [0, 1, 1, 2]],
    [0x8769, LONG, ['exif']],
    [0xc612, BYTE, [1, 4, 0, 0]],
    [0xc613, BYTE, [1, 1, 0, 0]],
    [0xc614, ASCII, 'Testcam Raw One\0'],
    [0xc617, BYTE, [0, 1, 2]],
    [0xc61a, LONG, [0]],
    [0xc61d, LONG, [65535]],
    [0xc621, SRATIONAL, [[32406, 10000], [-15372, 10000], [-4986, 10000], [-9689, 10000], [18758, 10000], [415, 10000], [557, 10000], [-2040, 10000], [10570, 10000]]],
    [0xc628, RATIONAL, [[1, 1], [1, 1], [1, 1]]],
    [0xc65a, SHORT, [21]],
  ];
  const size = { [BYTE]: 1, [ASCII]: 1, [SHORT]: 2, [LONG]: 4, [RATIONAL]: 8, [SRATIONAL]: 8 };
  const count = (_type, value) => value.length;
  const ifdLength = (n) => 2 + n * 12 + 4;
  // Layout: header, IFD0, its out-of-line values, the EXIF IFD, its values, the pixels.
  let at = 8;
  const place = (entries) => {
    const start = at;
    at += ifdLength(entries.length);
    const extra = [];
    for (const [, type, value] of entries) {
      const bytes = count(type, value) * size[type];
      if (bytes > 4) {
        extra.push(at);
        at += bytes + (bytes % 2);
      } else extra.push(null);
    }
    return { start, extra };
  };
  const p0 = place(ifd0);
  const pe = place(exif);
  const pixelAt = at;
  const buf = Buffer.alloc(at + pixels.length);
  buf.write('II', 0, 'latin1');
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(p0.start, 4);
  const writeValue = (o, type, v) => {
    if (type === BYTE) buf.writeUInt8(v, o);
    else if (type === SHORT) buf.writeUInt16LE(v, o);
    else if (type === LONG) buf.writeUInt32LE(v, o);
    else if (type === RATIONAL) (buf.writeUInt32LE(v[0], o), buf.writeUInt32LE(v[1], o + 4));
    else if (type === SRATIONAL) (buf.writeInt32LE(v[0], o), buf.writeInt32LE(v[1], o + 4));
  };
  const resolve = (v) => (v === 'pixels' ? pixelAt : v === 'exif' ? pe.start : v);
  const writeIfd = (entries, placed) => {
    let o = placed.start;
    buf.writeUInt16LE(entries.length, o);
    o += 2;
    entries.forEach(([tag, type, value], i) => {
      buf.writeUInt16LE(tag, o);
      buf.writeUInt16LE(type, o + 2);
      buf.writeUInt32LE(count(type, value), o + 4);
      const target = placed.extra[i] ?? o + 8;
      if (type === ASCII) buf.write(value, target, 'latin1');
      else value.forEach((v, k) => writeValue(target + k * size[type], type, resolve(v)));
      if (placed.extra[i] !== null) buf.writeUInt32LE(placed.extra[i], o + 8);
      o += 12;
    });
    buf.writeUInt32LE(0, o);
  };
  writeIfd(ifd0, p0);
  writeIfd(exif, pe);
  pixels.copy(buf, pixelAt);
  return buf;
}
