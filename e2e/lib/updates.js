// What the update tests serve the real program from a loopback server: a
// minisign key pair and signatures (made with Node's Ed25519 and BLAKE2b),
// ZIP packages written by hand, and the server itself.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import http from "node:http";

import { crc32 } from "./images.js";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");

// A key pair; `pubkey` is the configuration's form (base64 of the key file).
export function signingKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyId = randomBytes(8);
  const file = `untrusted comment: minisign public key\n${b64(Buffer.concat([Buffer.from("Ed"), keyId, raw]))}\n`;
  return { privateKey, keyId, pubkey: b64(file) };
}

// The feed's `signature` for `data`, the package of release `version`: base64
// of a prehashed minisign signature file whose trusted comment names the
// version, as the program asks of every release.
export function signPackage(key, data, version) {
  const hash = createHash("blake2b512").update(data).digest();
  const sig = sign(null, hash, key.privateKey);
  const trusted = `timestamp:1700000000\tfile:package.zip${version === undefined ? "" : `\tversion:${version}`}`;
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key.privateKey);
  const file =
    "untrusted comment: signature from minisign secret key\n" +
    `${b64(Buffer.concat([Buffer.from("ED"), key.keyId, sig]))}\n` +
    `trusted comment: ${trusted}\n${b64(global)}\n`;
  return b64(file);
}

// A ZIP archive of stored (uncompressed) entries {name, data, mode}.
export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name);
    const data = Buffer.from(e.data);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    locals.push(local, name, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    // Made on Unix, so the mode in the external attributes counts.
    central.writeUInt16LE((3 << 8) | 20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE((((e.mode ?? 0o644) | 0o100000) << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

// A server on 127.0.0.1: `routes` maps "METHOD /path" to a handler giving
// {status, type, body}; every request is kept in `requests`.
export async function loopbackServer(routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, path: req.url, body: body.toString("utf8") });
      const handler = routes[`${req.method} ${req.url.split("?")[0]}`];
      const answer = handler ? handler(body) : { status: 404, body: "not here" };
      res.writeHead(answer.status ?? 200, {
        "Content-Type": answer.type ?? "application/json",
        "Content-Length": Buffer.byteLength(answer.body ?? ""),
      });
      res.end(answer.body ?? "");
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((ok) => server.close(ok)) };
}

// The environment that points a test build's updater and ping at `origin`.
export function loopbackEnv(origin, extra = {}) {
  return {
    VNO_TEST_UPDATE_FEED: `${origin}/downloads/pdf-latest.json`,
    NO_PROXY: "127.0.0.1,localhost",
    no_proxy: "127.0.0.1,localhost",
    ...extra,
  };
}
