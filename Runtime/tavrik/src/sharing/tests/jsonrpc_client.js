// A third-party JSON-RPC 2.0 client (the npm package json-rpc-2.0) talking
// to our master's endpoint: node jsonrpc_client.js pipe <socket path>
//                         or node jsonrpc_client.js udp <port>
"use strict";
const assert = require("assert");
const net = require("net");
const dgram = require("dgram");
const { JSONRPCClient } = require("json-rpc-2.0");

const [mode, target] = process.argv.slice(2);

// Pipe: one connection per message, one line each way.
function pipeSend(client) {
  return (message) =>
    new Promise((resolve, reject) => {
      const socket = net.createConnection(target);
      let input = "";
      socket.setEncoding("utf8");
      socket.on("connect", () => socket.write(JSON.stringify(message) + "\n"));
      socket.on("data", (chunk) => {
        input += chunk;
        const end = input.indexOf("\n");
        if (end >= 0) {
          client.receive(JSON.parse(input.slice(0, end)));
          socket.destroy();
          resolve();
        }
      });
      socket.on("end", () => (message.id === undefined ? resolve() : reject(new Error("no reply"))));
      socket.on("error", reject);
    });
}

// UDP: one datagram each way, from a socket of our own.
function udpSend(client, socket) {
  socket.on("message", (data) => client.receive(JSON.parse(data.toString("utf8"))));
  return (message) =>
    new Promise((resolve, reject) =>
      socket.send(JSON.stringify(message) + "\n", Number(target), "127.0.0.1", (e) => (e ? reject(e) : resolve()))
    );
}

async function main() {
  let udpSocket;
  let client;
  if (mode === "pipe") {
    client = new JSONRPCClient((m) => pipeSend(client)(m));
  } else {
    udpSocket = dgram.createSocket("udp4");
    await new Promise((r) => udpSocket.bind(0, "127.0.0.1", r));
    let send;
    client = new JSONRPCClient((m) => send(m));
    send = udpSend(client, udpSocket);
  }
  const withTimeout = client.timeout(400);

  assert.deepStrictEqual(await client.request("echo", { a: [1, "x"], b: null }), { a: [1, "x"], b: null });
  assert.strictEqual(await client.request("echo"), 0);

  const values = [
    ["int32", -2147483648],
    ["uint32", 4294967295],
    ["int64", -9007199254740991],
    ["uint64", 9007199254740991],
    ["double", 0.1],
    ["size", 7],
    ["field", { type: "double", offset: 2, values: [0.5, -1.25] }],
  ];
  let id = 100;
  for (const [type, value] of values) {
    ++id;
    assert.strictEqual(await client.request("setParam", { id, port: 0, type, value }), 0);
    const ask = type === "field" ? { type: "double", offset: 2, size: 2 } : undefined;
    const result = await client.request("getParam", { id, port: 0, type, value: ask });
    assert.deepStrictEqual(result.value, value, type);
    assert.strictEqual(result.type, type);
  }

  // The error reply carries a bare integer code.
  const failed = await client.requestAdvanced({ jsonrpc: "2.0", id: 900, method: "fail", params: { code: -2130 } });
  assert.deepStrictEqual(failed, { jsonrpc: "2.0", id: 900, error: -2130 });

  // Requests the master cannot answer get no reply at all.
  await assert.rejects(withTimeout.request("nothing", {}), /no reply|Request timeout/);
  await assert.rejects(
    withTimeout.request("setParam", { id: 1, port: 0, type: "string", value: "x" }),
    /no reply|Request timeout/
  );

  client.notify("ping", { from: "node" });
  await new Promise((r) => setTimeout(r, 100));
  if (udpSocket) udpSocket.close();
  console.log("third-party client: all calls as expected");
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
