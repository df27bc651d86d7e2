// The reaction emoji: the quick six and the full picker's groups.

export const QUICK_REACTIONS = ['👍', '❤️', '😂', '🎉', '👀', '✅'];

export const EMOJI_GROUPS: { label: string; emoji: string[] }[] = [
  {
    label: 'Smileys',
    emoji: '😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘 😋 😛 😜 🤪 🤨 🧐 🤓 😎 🥸 🤗 🤔 🤐 😐 😑 😶 🙄 😏 😴 🥱 😪 😢 😭 😤 😠 😡 🤬 🥵 🥶 😱 😨 😰 😅 🤯 🥳 🤠 🤡'.split(' '),
  },
  { label: 'Gestures', emoji: '👍 👎 👌 🤌 ✌️ 🤞 🤝 🙏 👏 🙌 👋 🤙 💪 ✋ 🤚 👊 ✊ 🫡 🖖 ☝️'.split(' ') },
  { label: 'Hearts', emoji: '❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 💕 💞 💓 💗 💖 💘 💝'.split(' ') },
  {
    label: 'Objects & Symbols',
    emoji: '🎉 🎊 🔥 ✨ ⭐ 🌟 💯 ✅ ❌ ❓ ❗ ⚡ 💡 🚀 🏆 🎯 📌 📸 🗓️ ⏰ 👀 💰 🎁 ☕ 🍕 🍺 🥳'.split(' '),
  },
];
