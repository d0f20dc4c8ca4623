// Signs in to the stand-in's Cognito face with AWS's own JavaScript client.
// Argument: JSON {"endpoint", "poolId", "clientId", "cases": [{"username",
// "password", "mfaCode"?, "newPassword"?, "poolId"?}]}.  Prints one JSON
// result per case, as a JSON list, in order.
'use strict';
const { AuthenticationDetails, CognitoUser, CognitoUserPool } = require('amazon-cognito-identity-js');

function signIn(pool, testCase) {
  return new Promise((resolve) => {
    const steps = [];
    const user = new CognitoUser({ Username: testCase.username, Pool: pool });
    const details = new AuthenticationDetails({ Username: testCase.username, Password: testCase.password });
    const callbacks = {
      onSuccess: (session) => resolve({
        outcome: 'success', steps,
        idToken: session.getIdToken().getJwtToken(),
        accessToken: session.getAccessToken().getJwtToken(),
        refreshToken: session.getRefreshToken().getToken(),
      }),
      onFailure: (error) => resolve({ outcome: 'failure', steps, code: error.code || error.name, message: error.message }),
      totpRequired: (challengeName) => {
        steps.push(challengeName);
        if (!testCase.mfaCode) return resolve({ outcome: 'mfa_required', steps });
        return user.sendMFACode(testCase.mfaCode, callbacks, 'SOFTWARE_TOKEN_MFA');
      },
      newPasswordRequired: () => {
        steps.push('NEW_PASSWORD_REQUIRED');
        if (!testCase.newPassword) return resolve({ outcome: 'new_password_required', steps });
        return user.completeNewPasswordChallenge(testCase.newPassword, {}, callbacks);
      },
      mfaRequired: (challengeName) => resolve({ outcome: 'unexpected_challenge', steps: steps.concat(challengeName) }),
    };
    user.authenticateUser(details, callbacks);
  });
}

async function main() {
  const request = JSON.parse(process.argv[2]);
  const results = [];
  for (const testCase of request.cases) {
    const pool = new CognitoUserPool({
      UserPoolId: testCase.poolId || request.poolId, ClientId: request.clientId, endpoint: request.endpoint });
    results.push(await signIn(pool, testCase));
  }
  process.stdout.write(JSON.stringify(results));
}

main().catch((error) => { process.stderr.write(String(error && error.stack || error)); process.exit(1); });
