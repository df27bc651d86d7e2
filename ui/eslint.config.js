// The page's shape: app → features → services → native, shared usable from
// any of them. These rules keep a new screen from drifting across the lines.
import { readdirSync } from 'node:fs';
import tsParser from '@typescript-eslint/parser';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';

const features = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// A feature meets another only through a service, or when app/ composes them.
const featureZones = features.map((name) => ({
  target: `./src/features/${name}`,
  from: './src/features',
  except: [`./${name}`],
  message: 'A feature never imports another feature: share through a service, or let app/ compose them.',
}));

const zones = [
  ...featureZones,
  {
    target: './src/shared',
    from: ['./src/app', './src/features', './src/services'],
    message: 'shared/ is usable from anywhere and imports nothing above it.',
  },
  {
    target: './src/services',
    from: ['./src/app', './src/features'],
    message: 'Services sit below the screens and import none of them.',
  },
  {
    target: './src/services/**/*',
    from: './src/**/*.tsx',
    message: 'Services import no React components.',
  },
  {
    target: ['./src/features', './src/services', './src/shared'],
    from: './src/app',
    message: 'Nothing imports app/: it composes, it is not composed.',
  },
];

const RAW_DOOR = 'Call the shell only through a typed wrapper in services/native/.';

export default [
  { ignores: ['dist/**', 'node_modules/**', 'bench/**'] },
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: {
      parser: tsParser,
      parserOptions: { ecmaVersion: 'latest', sourceType: 'module', ecmaFeatures: { jsx: true } },
    },
    plugins: { import: importPlugin, 'react-hooks': reactHooks },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js', '.json'] } },
      'import/extensions': ['.ts', '.tsx', '.js'],
    },
    rules: {
      'import/no-restricted-paths': ['error', { zones }],
      'import/no-cycle': ['error', { ignoreExternal: true }],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/services/native/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: '(^|/)native/(bridge|channel)$', message: RAW_DOOR },
            { regex: '(^|/)native(/index)?$', importNames: ['invoke', 'invokeBytes', 'listen', 'emit', 'plugin', 'setChannel'], message: RAW_DOOR },
          ],
        },
      ],
      'no-restricted-syntax': [
        'error',
        { selector: "MemberExpression[property.name='messageHandlers']", message: RAW_DOOR },
        { selector: "MemberExpression[property.name='__kestrelbay_event']", message: RAW_DOOR },
      ],
    },
  },
];
