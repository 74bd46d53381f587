# Writes the page's app.js with the deployment's two identity hosts in place of
# the default test names, so the page's default identity base and the back end's
# trusted hosts come from one setting. With the default hosts the file is unchanged.
file(READ "${IN}" content)
string(REPLACE "'id-a.varnoke.test'" "'${HOST_A}'" content "${content}")
string(REPLACE "'id-b.varnoke.test'" "'${HOST_B}'" content "${content}")
file(WRITE "${OUT}" "${content}")
