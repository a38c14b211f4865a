// The accounts of the connected login, in its order, with their balances ("—" until
// one arrives). Login ids are masked; `reveal` adds the reveal button.

import type { BrokerSessionState } from "../../bridge/brokerSession";
import { maskLoginId } from "../../frame/display";
import { MaskedLoginId } from "../../frame/MaskedLoginId";

export function AccountTable({ broker, reveal }: { broker: BrokerSessionState; reveal: boolean }) {
  const accounts = broker.auth?.account_list ?? [];
  return (
    <table class="table settings__accounts" aria-label="Accounts">
      <thead>
        <tr>
          <th scope="col">Account</th>
          <th scope="col">Type</th>
          <th scope="col">Currency</th>
          <th scope="col" class="settings__balance">
            Balance
          </th>
        </tr>
      </thead>
      <tbody>
        {accounts.map((account) => {
          const balance = broker.balances[account.loginid];
          return (
            <tr key={account.loginid}>
              <td>{reveal ? <MaskedLoginId loginid={account.loginid} /> : <span class="num">{maskLoginId(account.loginid)}</span>}</td>
              <td>{account.is_virtual ? "Demo" : "Real"}</td>
              <td>{account.currency}</td>
              <td class="num settings__balance">{balance ? balance.balance.toFixed(2) : "—"}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
