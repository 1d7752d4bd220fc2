// The archive of "Download all", read back by Python's zipfile, an
// implementation of its own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { crc32, zipfiles } from '../zip.js';
import { tempdir } from './harness.js';

const READ = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None, "bad CRC"
    print(json.dumps([[i.filename, i.compress_type, list(i.date_time), list(z.read(i))] for i in z.infolist()]))
`;

test('CRC-32 of the check string and of nothing', () => {
  assert.equal(crc32(new TextEncoder().encode('123456789')), 0xcbf43926);
  assert.equal(crc32(new Uint8Array(0)), 0);
});

test('stored entries with UTF-8 names, an empty one and every byte value, read back whole', async () => {
  const every = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
  const entries = [
    { name: 'Canção de Ninar.mid', data: every },
    { name: 'empty.mid', data: new Uint8Array(0) },
    { name: '夜空.mid', data: new Uint8Array([0x4d, 0x54, 0x68, 0x64]) },
  ];
  const blob = zipfiles(entries, new Date(2026, 11, 24, 9, 30, 58));
  const dir = tempdir();
  const path = join(dir, 'all.zip');
  writeFileSync(path, Buffer.from(await blob.arrayBuffer()));
  const listed = JSON.parse(execFileSync('python3', ['-c', READ, path]).toString());
  rmSync(dir, { recursive: true });
  assert.deepEqual(listed, entries.map(({ name, data }) => [name, 0, [2026, 12, 24, 9, 30, 58], [...data]]));
});

test('an archive of no files is a valid empty one', async () => {
  const dir = tempdir();
  const path = join(dir, 'none.zip');
  writeFileSync(path, Buffer.from(await zipfiles([]).arrayBuffer()));
  assert.deepEqual(JSON.parse(execFileSync('python3', ['-c', READ, path]).toString()), []);
  rmSync(dir, { recursive: true });
});

test('an archive of more entries than one gathered part holds each of them whole, in order', async () => {
  const entries = Array.from({ length: 250 }, (_, i) => ({ name: `song-${i}.mid`, data: Uint8Array.from({ length: i % 7 }, (_, k) => i + k) }));
  const dir = tempdir();
  const path = join(dir, 'many.zip');
  writeFileSync(path, Buffer.from(await zipfiles(entries, new Date(2026, 0, 2, 3, 4, 6)).arrayBuffer()));
  const listed = JSON.parse(execFileSync('python3', ['-c', READ, path]).toString());
  rmSync(dir, { recursive: true });
  assert.deepEqual(listed, entries.map(({ name, data }) => [name, 0, [2026, 1, 2, 3, 4, 6], [...data].map((b) => b & 0xff)]));
});
