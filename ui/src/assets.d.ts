// Pictures imported by the page resolve to their address in the build.
declare module '*.jpg' {
  const url: string;
  export default url;
}
