// The bank's side that the demo, the kit and the first page's tests rely on:
// its checks refuse what a card did not answer. The answers are made with
// the bank-side tool under the session's own key, as the module makes them,
// against a card whose last write is fixed.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {test} from 'node:test';
import {ACQUIRER_DATA, Bank, transferRecord} from './bank.mjs';

const hex = (text) => Buffer.from(text, 'latin1').toString('hex').toUpperCase();
const READER = 'Virtual PCD 00 00';
const TAC = '98DE2A689A4CCF57';
const OTHER_TAC = '98DE2A689A4CCF58';

function bankWithCard(write) {
  const stack = {readers: [READER], lastWrite: async () => write};
  return new Bank({tool: process.env.WEBATM_BANK_TOOL, deployment: process.env.WEBATM_DEPLOYMENT, stack});
}
const keyOf = (bank, session) => bank.sessions.get(session).key;

test('a login: SNUM, TAC and acquirer data each checked', async () => {
  const pair = TAC + hex(ACQUIRER_DATA.slice(0, 8));
  const sha1 = (h) => createHash('sha1').update(Buffer.from(h, 'hex')).digest('hex').toUpperCase();
  const cases = [
    // name, what the page sends (from the key), the checks that fail
    ['as the card answered', (k, b) => ({snum: '00000101', tac: b.encrypt(k, TAC), acquirerData: b.encrypt(k, pair),
      acquirerDigest: sha1(pair)}), []],
    ['another SNUM', (k, b) => ({snum: '00000102', tac: b.encrypt(k, TAC), acquirerData: b.encrypt(k, pair),
      acquirerDigest: sha1(pair)}), ['SNUM']],
    ['another TAC', (k, b) => ({snum: '00000101', tac: b.encrypt(k, OTHER_TAC), acquirerData: b.encrypt(k, pair),
      acquirerDigest: sha1(pair)}), ['TAC']],
    ['a TAC under another key', (k, b) => ({snum: '00000101', tac: b.encrypt('00'.repeat(16), TAC),
      acquirerData: b.encrypt(k, pair), acquirerDigest: sha1(pair)}), ['TAC']],
    ['acquirer data of another TAC', (k, b) => ({snum: '00000101', tac: b.encrypt(k, TAC),
      acquirerData: b.encrypt(k, OTHER_TAC + hex(ACQUIRER_DATA.slice(0, 8))), acquirerDigest: sha1(pair)}),
    ['acquirer data']],
    ['a digest of something else', (k, b) => ({snum: '00000101', tac: b.encrypt(k, TAC),
      acquirerData: b.encrypt(k, pair), acquirerDigest: sha1(OTHER_TAC)}), ['acquirer digest']],
  ];
  for (const [name, answer, failing] of cases) {
    const bank = bankWithCard({snum: '00000101', record: '00', tac: TAC});
    const s = bank.login();
    const r = await bank.check({session: s.session, reader: READER, ...answer(keyOf(bank, s.session), bank)});
    assert.deepEqual(r.checks.filter((c) => !c.ok).map((c) => c.what), failing, name);
    assert.equal(r.ok, failing.length === 0, name);
  }
});

test('a transfer: the record the card wrote is the bank\'s', async () => {
  const record = transferRecord('0098765432109876', '00000000012345');
  for (const [name, written, ok] of [['the record sent', hex(record), true],
    ['another amount', hex(transferRecord('0098765432109876', '00000000099999')), false]]) {
    const bank = bankWithCard({snum: '00000102', record: written, tac: TAC});
    const s = bank.transfer('0098765432109876', '00000000012345', '0012345678901234');
    const r = await bank.check({session: s.session, reader: READER, snum: '00000102',
      tac: bank.encrypt(keyOf(bank, s.session), TAC)});
    assert.equal(r.ok, ok, name);
  }
});

test('nothing delivered, and an unknown session, are told apart', async () => {
  const bank = bankWithCard(null);
  const s = bank.transfer('0098765432109876', '00000000012345', '0012345678901234');
  const none = await bank.check({session: s.session, reader: READER, snum: '', tac: ''});
  assert.equal(none.delivered, false);
  const unknown = await bank.check({session: 'feedface', reader: READER, snum: '00000001', tac: '00'});
  assert.equal(unknown.ok, false);
  assert.throws(() => bank.transfer('123', '00000000012345', '0012345678901234'), /16 digits/);
});
