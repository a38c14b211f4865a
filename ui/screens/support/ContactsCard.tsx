// "Other ways to reach us": one button per contact channel the service gave an
// openable address for; the desktop's handler opens it. Absent without channels.

import type { ContactChannel, SupportContact } from "../../bridge/support";
import { openExternal } from "../../bridge/support";
import { Icon } from "../../frame/Icon";
import type { IconName } from "../../frame/icons";

const CHANNELS: Record<ContactChannel, { icon: IconName; label: string }> = {
  telegram: { icon: "brand-telegram", label: "Telegram" },
  email: { icon: "mail", label: "Email" },
  whatsapp: { icon: "brand-whatsapp", label: "WhatsApp" },
};

export function ContactsCard({ contacts }: { contacts: SupportContact[] }) {
  const shown = contacts.filter((contact) => contact.url && contact.channel in CHANNELS);
  if (shown.length === 0) return null;
  return (
    <section class="card support-contacts" role="region" aria-label="Other ways to reach us">
      <h2 class="support-heading">Other ways to reach us</h2>
      {shown.map((contact) => {
        const channel = CHANNELS[contact.channel];
        return (
          <button
            key={contact.channel}
            type="button"
            class="btn support-contact"
            onClick={() => void openExternal(contact.url).catch(() => undefined)}
          >
            <Icon name={channel.icon} />
            {channel.label}
          </button>
        );
      })}
    </section>
  );
}
