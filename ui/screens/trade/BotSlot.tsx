// The bot card's place on the Trade screen: an empty labelled region until the bot card fills it.

export function BotSlot() {
  return <section class="trade-bot-slot" aria-label="Bot" />;
}
