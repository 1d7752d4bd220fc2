// A store-only ZIP writer for "Download all". The page promises that no
// code from elsewhere runs in it, and a stored archive needs only the
// format's headers and a CRC-32: this file is the whole of it, and every
// unzip program reads the result. The converted MIDI files are small, so
// compression would save little.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// MS-DOS date and time words of a local time; the format starts in 1980.
function dostime(date) {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

const STORED = 0;
const UTF8_NAMES = 0x0800; // general-purpose flag: names are UTF-8
const VERSION = 20; // 2.0, the version that readers of stored entries need

// entries: [{ name, data: Uint8Array, crc }], names unique; crc, the
// data's CRC-32, is worked out here when not given (a caller with many
// files works it out as each arrives, so that no one task does them all).
// Returns the archive as a Blob whose parts are the callers' own arrays
// (nothing is copied).
export function zipfiles(entries, when = new Date()) {
  if (entries.length > 0xffff) throw new RangeError('too many files for one archive');
  const encoder = new TextEncoder();
  const { time, date } = dostime(when);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const data = entry.data;
    const crc = entry.crc ?? crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, VERSION, true);
    local.setUint16(6, UTF8_NAMES, true);
    local.setUint16(8, STORED, true);
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    parts.push(local, name, data);

    const record = new DataView(new ArrayBuffer(46));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, VERSION, true);
    record.setUint16(6, VERSION, true);
    record.setUint16(8, UTF8_NAMES, true);
    record.setUint16(10, STORED, true);
    record.setUint16(12, time, true);
    record.setUint16(14, date, true);
    record.setUint32(16, crc, true);
    record.setUint32(20, data.length, true);
    record.setUint32(24, data.length, true);
    record.setUint16(28, name.length, true);
    // extra field, comment, disk number, attributes: all zero
    record.setUint32(42, offset, true);
    central.push(record, name);

    offset += 30 + name.length + data.length;
    if (offset > 0xffffffff) throw new RangeError('the files are too large for one archive');
  }
  const centralsize = central.reduce((sum, part) => sum + part.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, centralsize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], { type: 'application/zip' });
}
