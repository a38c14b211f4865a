// The product's mark and name, shared by every screen that shows the brand.

import "./brandMark.css";

export function BrandMark({ size = "large" }: { size?: "large" | "small" }) {
  return (
    <div class={`brand-mark brand-mark--${size}`}>
      <svg class="brand-mark__icon" viewBox="0 0 32 32" aria-hidden="true" focusable="false">
        <rect class="brand-mark__tile" x="1" y="1" width="30" height="30" rx="8" />
        <path class="brand-mark__quill" d="M23.5 7c-6.2.6-10.6 5-12.2 11.6L9 25l1.4.5 2.1-4.2c5.4-.6 9.8-5 11-14.3z" />
        <path class="brand-mark__nib" d="M12.6 20.8l4.6-6.1" />
      </svg>
      <span class="brand-mark__name">Quillon</span>
    </div>
  );
}
