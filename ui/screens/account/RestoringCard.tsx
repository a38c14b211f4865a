// Shown while the broker session restores the Deriv connection of a signed-in user.

import { BrandMark } from "../../frame/BrandMark";
import "../signin/cards.css";
import "./account.css";

export function RestoringCard() {
  return (
    <div class="login-veil cards-veil">
      <section class="card login-card restoring-card" aria-label="Connecting to Deriv" aria-busy="true">
        <header class="login-card__brand">
          <BrandMark />
        </header>
        <p class="restoring-card__line" role="status">
          Connecting to Deriv…
        </p>
        <div class="shimmer restoring-card__placeholder" aria-hidden="true" />
        <div class="shimmer restoring-card__placeholder" aria-hidden="true" />
      </section>
    </div>
  );
}
