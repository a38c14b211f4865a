# Build defaults of every configuration value. A run overrides any of them with the
# JSON file named by QUILLON_CONFIG; these are what a plain build talks to.
set(QUILLON_DERIV_WS_URL "wss://ws.derivws.com/websockets/v3?app_id=1089" CACHE STRING "Legacy Deriv WebSocket endpoint with app_id")
set(QUILLON_DERIV_PUBLIC_WS_URL "wss://api.derivws.com/trading/v1/options/ws/public" CACHE STRING "Public options stream")
set(QUILLON_DERIV_OAUTH_AUTH_URL "https://auth.deriv.com/oauth2/auth" CACHE STRING "Deriv OAuth authorisation endpoint")
set(QUILLON_DERIV_OAUTH_TOKEN_URL "https://auth.deriv.com/oauth2/token" CACHE STRING "Deriv OAuth token endpoint")
set(QUILLON_DERIV_REST_BASE "https://api.derivws.com" CACHE STRING "Deriv REST base address")
set(QUILLON_DERIV_CLIENT_ID "quillon-desktop" CACHE STRING "Deriv OAuth client id")
set(QUILLON_DERIV_REDIRECT_URI "https://api.quillon.app/deriv/callback" CACHE STRING "Deriv OAuth redirect address: the service site's page that hands the answer to the program")
set(QUILLON_SERVICE_BASE_URL "https://api.quillon.app/api" CACHE STRING "Quillon service API base, ends in /api")
set(QUILLON_TELEGRAM_CHANNEL_URL "https://t.me/quillon_signals" CACHE STRING "Telegram channel address")
set(QUILLON_VIDEO_SHORT_DOMAIN "youtu.be" CACHE STRING "Short video link domain")
set(QUILLON_VIDEO_WATCH_BASE "https://www.youtube.com/watch?v=" CACHE STRING "Video watch address prefix")
set(QUILLON_VIDEO_THUMB_BASE "https://i.ytimg.com/vi/" CACHE STRING "Video thumbnail address prefix")
