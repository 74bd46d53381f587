// Rewrites one integer field of a Parquet footer (Thrift compact protocol) and
// fixes the footer length, to make files whose metadata states chosen sizes.

function readVarint(buf, pos) {
  let v = 0n, shift = 0n;
  for (;;) {
    const b = buf[pos++];
    v |= BigInt(b & 0x7f) << shift;
    if ((b & 0x80) === 0) return [v, pos];
    shift += 7n;
  }
}

function writeVarint(v) {
  const out = [];
  do {
    let b = Number(v & 0x7fn);
    v >>= 7n;
    if (v !== 0n) b |= 0x80;
    out.push(b);
  } while (v !== 0n);
  return out;
}

const zigzag = (v) => (v >= 0n ? v << 1n : ((-v) << 1n) - 1n);

// Walks a struct; calls visit(path, type, start, end) for integer fields.
function walkStruct(buf, pos, path, visit) {
  let last = 0;
  for (;;) {
    const h = buf[pos++];
    if (h === 0) return pos;
    const type = h & 0x0f;
    let id;
    if (h >> 4) id = last + (h >> 4);
    else { let z; [z, pos] = readVarint(buf, pos); id = Number(z >> 1n) ^ -Number(z & 1n); }
    last = id;
    pos = walkValue(buf, pos, type, [...path, id], visit);
  }
}

function walkValue(buf, pos, type, path, visit) {
  switch (type) {
    case 1: case 2: return pos;
    case 3: return pos + 1;
    case 4: case 5: case 6: {
      const start = pos;
      [, pos] = readVarint(buf, pos);
      visit(path, start, pos);
      return pos;
    }
    case 7: return pos + 8;
    case 8: { let n; [n, pos] = readVarint(buf, pos); return pos + Number(n); }
    case 9: case 10: {
      const h = buf[pos++];
      let size = h >> 4;
      const et = h & 0x0f;
      if (size === 15) { let n; [n, pos] = readVarint(buf, pos); size = Number(n); }
      for (let i = 0; i < size; i++) {
        pos = (et === 1 || et === 2) ? pos + 1 : walkValue(buf, pos, et, [...path, i], visit);
      }
      return pos;
    }
    case 11: {
      let n; [n, pos] = readVarint(buf, pos);
      if (n === 0n) return pos;
      const kv = buf[pos++];
      for (let i = 0; i < Number(n); i++) {
        pos = walkValue(buf, pos, kv >> 4, [...path, i, 'k'], visit);
        pos = walkValue(buf, pos, kv & 0x0f, [...path, i, 'v'], visit);
      }
      return pos;
    }
    case 12: return walkStruct(buf, pos, path, visit);
    default: throw new Error(`thrift type ${type}`);
  }
}

// Sets the integer field at `path` (field ids and list indexes, e.g. [4, 0, 2] for
// row_groups[0].total_byte_size) of the footer to `value` (a BigInt).
export function patchFooterInt(file, path, value) {
  const len = file.readUInt32LE(file.length - 8);
  const start = file.length - 8 - len;
  const footer = file.subarray(start, file.length - 8);
  let where = null;
  walkStruct(footer, 0, [], (p, s, e) => {
    if (p.length === path.length && p.every((x, i) => x === path[i])) where = [s, e];
  });
  if (!where) throw new Error(`no field ${path}`);
  const replaced = Buffer.concat([
    footer.subarray(0, where[0]), Buffer.from(writeVarint(zigzag(value))), footer.subarray(where[1]),
  ]);
  const tail = Buffer.alloc(8);
  tail.writeUInt32LE(replaced.length, 0);
  tail.write('PAR1', 4, 'latin1');
  return Buffer.concat([file.subarray(0, start), replaced, tail]);
}
