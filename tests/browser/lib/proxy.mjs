// A tiny stand-in for an editor's port proxy: "/proxy/{port}/rest" goes to
// 127.0.0.1:{port}/rest, HTTP and WebSocket upgrades alike. Any other path goes to
// `fallbackPort` unchanged, so that a page whose base is "/" still reaches a broker.

import http from 'node:http';
import net from 'node:net';

/** Where a request goes: [port, path on the broker]. */
function route(url, fallbackPort) {
  const m = url.match(/^\/proxy\/(\d+)(\/.*)$/);
  if (m) return [Number(m[1]), m[2]];
  const other = url.match(/^\/proxy\/[^/]+(\/.*)$/);
  if (other) return [fallbackPort, other[1]];
  return [fallbackPort, url];
}

/**
 * Starts the proxy on a free loopback port. `rewriteHtml(text)`, when given, changes
 * every HTML answer on its way through (the version-reload test uses it). With
 * `rewriteHost`, requests go on with the broker's address as their Host, as a proxy that
 * does not keep the browser's Host does; otherwise every header goes on unchanged.
 */
export function startProxy({ fallbackPort, rewriteHtml, rewriteHost = false } = {}) {
  const hostFor = (port, given) => (rewriteHost ? '127.0.0.1:' + port : given);
  const server = http.createServer((req, res) => {
    const [port, target] = route(req.url, fallbackPort);
    const headers = { ...req.headers, host: hostFor(port, req.headers.host) };
    const up = http.request({ host: '127.0.0.1', port, path: target, method: req.method, headers }, (answer) => {
      const type = answer.headers['content-type'] || '';
      if (!rewriteHtml || !type.startsWith('text/html')) {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
        return;
      }
      const parts = [];
      answer.on('data', (d) => parts.push(d));
      answer.on('end', () => {
        const body = Buffer.from(rewriteHtml(Buffer.concat(parts).toString('utf8')), 'utf8');
        const headers = { ...answer.headers, 'content-length': String(body.length) };
        res.writeHead(answer.statusCode, headers);
        res.end(body);
      });
    });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  const tunnels = new Set();
  server.tunnels = tunnels;
  server.on('upgrade', (req, socket, head) => {
    const [port, target] = route(req.url, fallbackPort);
    const up = net.connect(port, '127.0.0.1', () => {
      let text = req.method + ' ' + target + ' HTTP/1.1\r\n';
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        const name = req.rawHeaders[i];
        const value = name.toLowerCase() === 'host' ? hostFor(port, req.rawHeaders[i + 1]) : req.rawHeaders[i + 1];
        text += name + ': ' + value + '\r\n';
      }
      up.write(text + '\r\n');
      if (head && head.length) up.write(head);
      up.pipe(socket);
      socket.pipe(up);
    });
    tunnels.add(socket).add(up);
    const drop = () => { up.destroy(); socket.destroy(); };
    up.on('error', drop);
    socket.on('error', drop);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      server.port = server.address().port;
      resolve(server);
    });
  });
}

export function stopProxy(server) {
  for (const s of server.tunnels) s.destroy();
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
}
