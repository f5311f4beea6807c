// The peer of the viewer-connect benchmark: a minimal WebSocket server on node's `ws` that
// greets every connection with the broker's welcome text and ignores what it is sent.
// Usage: node server.mjs PORT   (prints "listening" once it accepts connections)
import { WebSocketServer } from 'ws';

const port = Number(process.argv[2]);
const welcome = JSON.stringify({ type: 'welcome', version: '0.23.0' });
// The same listen backlog as the broker's, so that a burst is not cut at node's default.
const server = new WebSocketServer({ host: '127.0.0.1', port, backlog: 4096, perMessageDeflate: false });
server.on('connection', (socket) => {
  socket.on('error', () => {});
  socket.send(welcome);
});
server.on('listening', () => console.log('listening'));
