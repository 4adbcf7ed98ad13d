// The bank's side of a login and a transfer, as the bank's server plays it
// for its page: a session key wrapped by the bank-side tool (webatm-bank),
// the acquirer data and the transfer record encrypted under it, and the
// answers the page sends back checked: the TAC decrypted by the tool
// against the TAC the card computed (the bank's host knows each card's key;
// here the virtual card tells its own), the SNUM against the card's, the
// acquirer data decrypted and its digest.
//   GET  /bank/login                          {session, wrappedKey, digest, acquirerData}
//   GET  /bank/transfer?account=16&amount=14&payer=16
//                                             {session, wrappedKey, digest, record, recordLength, content}
//   POST /bank/check {session, reader, snum, tac, acquirerData?, acquirerDigest?}
//                                             {ok, checks: [{what, ok, detail}]}
import {execFileSync} from 'node:child_process';
import {createHash, randomBytes} from 'node:crypto';

export const ACQUIRER_DATA = 'ACQ00042-WEBATM-DEMO';
export const TITLE = 'Lumo 網路ATM';

const hex = (text) => Buffer.from(text, 'latin1').toString('hex').toUpperCase();

// A transfer record: transaction code 2561, the amount in cents as 14
// digits, the payee's account as 16 digits.
export function transferRecord(account, amount) {
  const head = '2561' + amount;
  return head + '0'.repeat(48 - head.length) + account;
}

// What the dialog shows; the account and the amount are the record's.
export function transferContent(account, amount, payer) {
  return `<Title>${TITLE}</Title><Confirm>確定 Confirm</Confirm><Cancel>取消 Cancel</Cancel>` +
    '<Content>請確認轉帳資料</Content><Remind>請核對</Remind>' +
    `<Tag1>轉入帳號 / Payee Account No.</Tag1><Tag2>${account}</Tag2>` +
    `<Tag3>轉帳金額 (元) / Amount</Tag3><Tag4>${amount}</Tag4>` +
    `<Tag5>轉出帳號 / Payer Account No.</Tag5><Tag6>${payer}</Tag6>`;
}

export class Bank {
  // tool: webatm-bank; deployment: the module's deployment file; stack: the
  // card stack (for the card's own TAC).
  constructor({tool, deployment, stack}) {
    this.tool = tool;
    this.deployment = deployment;
    this.stack = stack;
    this.sessions = new Map();
  }

  run(args) {
    return execFileSync(this.tool, args, {encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore']}).trim();
  }
  encrypt(key, plainHex) { return this.run(['encrypt', '--session-key', key, '--data', plainHex]); }
  decrypt(key, dataHex) {
    try {
      return this.run(['decrypt', '--session-key', key, '--data', dataHex]);
    } catch (e) {
      return `(refused: exit ${e.status})`;
    }
  }

  newSession(extra) {
    const lines = Object.fromEntries(this.run(['wrap-key', '--deployment', this.deployment]).split('\n')
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    const id = randomBytes(8).toString('hex');
    this.sessions.set(id, {key: lines['session-key'], ...extra});
    return {session: id, wrappedKey: lines['wrapped-key'], digest: lines.digest};
  }

  login() {
    const s = this.newSession({kind: 'login'});
    return {...s, acquirerData: this.encrypt(this.sessions.get(s.session).key, hex(ACQUIRER_DATA))};
  }

  transfer(account, amount, payer) {
    if (!/^\d{16}$/.test(account) || !/^\d{14}$/.test(amount) || !/^\d{16}$/.test(payer))
      throw new Error('account and payer: 16 digits, amount: 14 digits');
    const record = transferRecord(account, amount);
    const s = this.newSession({kind: 'transfer', record});
    const encrypted = this.encrypt(this.sessions.get(s.session).key, hex(record));
    return {...s, record: encrypted, recordLength: encrypted.length, content: transferContent(account, amount, payer)};
  }

  // The page's answers against the card's last write.
  async check({session, reader, snum, tac, acquirerData, acquirerDigest}) {
    const s = this.sessions.get(session);
    if (!s) return {ok: false, checks: [{what: 'session', ok: false, detail: 'unknown session'}]};
    const checks = [];
    const add = (what, ok, detail) => checks.push({what, ok, detail});
    const index = this.stack.readers.indexOf(reader);
    const card = index >= 0 ? await this.stack.lastWrite(index) : null;
    if (!snum && !tac) {
      add('nothing delivered', true, 'no SNUM, no TAC');
      return {ok: true, delivered: false, checks};
    }
    add('SNUM', !!card && snum === card.snum, `page ${snum}, card ${card?.snum}`);
    const plainTac = this.decrypt(s.key, tac || '');
    add('TAC', !!card && plainTac === card.tac, `decrypted by webatm-bank ${plainTac}, card ${card?.tac}`);
    if (s.kind === 'transfer') add('record', !!card && card.record === hex(s.record),
      `card wrote ${Buffer.from(card?.record || '', 'hex').toString('latin1')}`);
    if (s.kind === 'login') {
      // The card's TAC followed by the first 8 bytes of the acquirer data.
      const pair = (card?.tac || '') + hex(ACQUIRER_DATA.slice(0, 8));
      const plainAcq = this.decrypt(s.key, acquirerData || '');
      add('acquirer data', plainAcq === pair, `decrypted by webatm-bank ${plainAcq}: TAC and ${ACQUIRER_DATA.slice(0, 8)}`);
      const sha1 = createHash('sha1').update(Buffer.from(pair, 'hex')).digest('hex').toUpperCase();
      add('acquirer digest', acquirerDigest === sha1, `SHA-1 of that pair ${acquirerDigest}`);
    }
    this.sessions.delete(session);
    return {ok: checks.every((c) => c.ok), delivered: true, checks};
  }

  async handle(req, res, url) {
    const reply = (code, body) => {
      res.writeHead(code, {'Content-Type': 'application/json', 'Cache-Control': 'no-store'});
      res.end(JSON.stringify(body));
    };
    try {
      if (req.method === 'GET' && url.pathname === '/bank/login') return reply(200, this.login());
      if (req.method === 'GET' && url.pathname === '/bank/transfer') {
        const q = (name) => url.searchParams.get(name) || '';
        return reply(200, this.transfer(q('account'), q('amount'), q('payer')));
      }
      if (req.method === 'POST' && url.pathname === '/bank/check') {
        let body = '';
        for await (const chunk of req) body += chunk;
        return reply(200, await this.check(JSON.parse(body)));
      }
      return reply(404, {error: 'no such bank service'});
    } catch (e) {
      return reply(400, {error: e.message});
    }
  }
}
